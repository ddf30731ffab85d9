// The post-link step of an edition: the code page of its RT_RCDATA data entries and its CheckSum.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace exestub::tool {

struct FinishResult {
  size_t patchedEntries = 0;  // RT_RCDATA data entries whose code page was changed
  uint32_t oldChecksum = 0;
  uint32_t newChecksum = 0;
};

// Rewrites the PE image in `*bytes` in place: when `rcdataCodePage` is given, sets the CodePage
// field of every RT_RCDATA resource data entry to it; then stores the recomputed PE CheckSum.
// Running it twice gives the same bytes. Refuses (false, a one-line reason in `*error`, `*bytes`
// unchanged) an image that is no PE image, whose resource directory is malformed, or that carries a
// certificate table, since changing a signed image would break its signature.
[[nodiscard]] bool FinishImage(std::vector<uint8_t>* bytes, std::optional<uint32_t> rcdataCodePage,
                               FinishResult* result, std::string* error);

}  // namespace exestub::tool
