#include "edition/payload_limit.h"

namespace exestub::tool {

std::string PayloadSizeProblem(uint64_t bytes) {
  if (bytes <= kMaxPayloadBytes) return "";
  return "the payload is " + std::to_string(bytes) + " bytes; an edition carries at most " +
         std::to_string(kMaxPayloadBytes) +
         " bytes (" EXESTUB_MAX_PAYLOAD_MIB_TEXT " MiB): the bootstrap maps its own image " +
         "twice in a 32-bit address space, and a larger one fails to start the updater (exit " +
         "code 8)";
}

std::string EditionSizeProblem(uint64_t bytes) {
  if (bytes <= kMaxEditionBytes) return "";
  return "the edition is " + std::to_string(bytes) + " bytes; an edition's image holds at most " +
         std::to_string(kMaxEditionBytes) + " bytes (the payload's " EXESTUB_MAX_PAYLOAD_MIB_TEXT
         " MiB and 64 MiB for the rest): the bootstrap maps its own image twice in a 32-bit "
         "address space, and a larger one fails to start the updater (exit code 8)";
}

}  // namespace exestub::tool
