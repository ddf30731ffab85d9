/*
 * Compares byte counts with the edition's size limits and puts a breach into words. An empty
 * result means the size fits, and a size equal to its limit still does. The functions share no
 * state and need no order.
 */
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
  // The 64 MiB in this sentence is typed by hand and repeats the term in kMaxEditionBytes, so both
  // must change together.
  return "the edition is " + std::to_string(bytes) + " bytes; an edition's image holds at most " +
         std::to_string(kMaxEditionBytes) +
         " bytes (the payload's " EXESTUB_MAX_PAYLOAD_MIB_TEXT
         " MiB and 64 MiB for the rest): the bootstrap maps its own image twice in a 32-bit "
         "address space, and a larger one fails to start the updater (exit code 8)";
}

std::string CompressedFootprintProblem(uint64_t containerBytes, uint64_t decodedBytes) {
  // The container counts twice and the decoded bytes once: 300 MiB that decode to 500 MiB take
  // 1100 MiB, though the container alone looks small.
  const uint64_t footprint = 2 * containerBytes + decodedBytes;
  if (footprint <= kMaxCompressedFootprintBytes) return "";
  return "the compressed payload takes " + std::to_string(containerBytes) +
         " bytes, twice (the bootstrap maps its image twice), and decodes to " +
         std::to_string(decodedBytes) + " bytes: " + std::to_string(footprint) +
         " bytes of address space, and a compressed edition may take at most " +
         std::to_string(kMaxCompressedFootprintBytes) + " bytes (" +
         std::to_string(kMaxCompressedFootprintBytes >> 20) +
         " MiB); a payload that compresses this little is better shipped raw (--store)";
}

}  // namespace exestub::tool
