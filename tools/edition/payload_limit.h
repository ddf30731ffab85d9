// The payload limit in words, for pack, verify and every step that makes an edition. The limit
// itself is the edition's contract (kMaxPayloadBytes in exestub/base/edition_contract.h).
#pragma once
#include <cstdint>
#include <string>

#include "exestub/base/edition_contract.h"

// The limit in MiB as a string literal, for help texts: "1536".
#define EXESTUB_MAX_PAYLOAD_TEXT_(n) #n
#define EXESTUB_MAX_PAYLOAD_TEXT(n) EXESTUB_MAX_PAYLOAD_TEXT_(n)
#define EXESTUB_MAX_PAYLOAD_MIB_TEXT EXESTUB_MAX_PAYLOAD_TEXT(EXESTUB_MAX_PAYLOAD_MIB)

namespace exestub::tool {

// "" when `bytes` of payload fit an edition (kMaxPayloadBytes); otherwise a sentence that names the
// limit.
[[nodiscard]] std::string PayloadSizeProblem(uint64_t bytes);

// The most bytes a whole edition's image file holds: the payload limit and 64 MiB for everything
// else (headers, code, strings, icons), still 256 MiB below what ran. What the bootstrap maps
// twice is its whole image, so icons that repeat one large image (an .ico whose entries all point
// at it) exhaust the address space as a payload would.
constexpr uint64_t kMaxEditionBytes = kMaxPayloadBytes + (uint64_t{64} << 20);

// "" when an image of `bytes` fits kMaxEditionBytes; otherwise a sentence that names the limit.
[[nodiscard]] std::string EditionSizeProblem(uint64_t bytes);

// "" when a compressed edition whose container holds `containerBytes` and decodes to
// `decodedBytes` fits the address space its run takes (kMaxCompressedFootprintBytes); otherwise a
// sentence that names the limit. The decoded size's own limit is PayloadSizeProblem's.
[[nodiscard]] std::string CompressedFootprintProblem(uint64_t containerBytes,
                                                     uint64_t decodedBytes);

}  // namespace exestub::tool
