// The post-link step of an edition: the file offset of its resources, the code page of its
// RT_RCDATA data entries and its CheckSum.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/file_system.h"
#include "pe/pe_image.h"

namespace exestub::tool {

// Wine maps a section straight from the file only when its raw data starts on a page boundary, and
// otherwise copies it into private memory; finish puts the resource section there.
constexpr uint32_t kResourceFileAlignment = 4096;

struct FinishResult {
  size_t insertedBytes = 0;   // zero bytes inserted before the resource section's raw data
  size_t patchedEntries = 0;  // RT_RCDATA data entries whose code page was changed
  uint32_t oldChecksum = 0;
  uint32_t newChecksum = 0;
};

// Rewrites the PE image in `*bytes` in place. First, when the raw data of the section that holds
// the resource directory does not start at a multiple of kResourceFileAlignment, inserts zero bytes
// before it so that it does, and adds their count to the file offsets behind the insertion (the
// PointerToRawData of that section and of every section after it, the COFF symbol table's);
// RVAs, SizeOfHeaders and SizeOfImage stay as they were. Then, when `rcdataCodePage` is given, sets
// the CodePage field of every RT_RCDATA resource data entry to it; last it stores the recomputed PE
// CheckSum. Running it twice gives the same bytes. Refuses (false, a one-line reason in `*error`,
// `*bytes` unchanged) an image that is no PE image, whose resource directory is malformed, that
// carries a certificate table (changing a signed image would break its signature), or whose
// resource section needs moving but whose layout the move cannot follow: raw data of the headers or
// of another section running across the insertion point, a debug directory (its entries hold file
// offsets), a COFF symbol table before the resource section.
[[nodiscard]] bool FinishImage(std::vector<uint8_t>* bytes, std::optional<uint32_t> rcdataCodePage,
                               FinishResult* result, std::string* error);

// FinishImage from the `length` bytes at `view` into `out`, a fresh output file with nothing
// written yet: the image is copied from the view and changed in the output file in place, so memory
// does not grow with the image. False as FinishImage refuses, or when a write fails; the caller
// then discards `out`.
[[nodiscard]] bool FinishImageInto(const uint8_t* view, size_t length, PendingFile* out,
                                   std::optional<uint32_t> rcdataCodePage, FinishResult* result,
                                   std::string* error);

// FinishImage in two steps, for callers that hold the image elsewhere than in a vector: PlanFinish
// reads the `length` bytes at `view` and says where how many zero bytes go (or refuses as
// FinishImage does); the caller makes the image with them inserted, and CompleteFinish changes
// that in place: the shifted offsets, the code pages, the CheckSum. CompleteFinish refuses, after
// writing into `moved`, an image whose writes would change what they were computed from.
struct FinishPlan {
  PeImage image;               // the headers of the image as given
  uint32_t insertAt = 0;       // file offset of the inserted bytes
  uint32_t insertedBytes = 0;  // how many
};
[[nodiscard]] bool PlanFinish(const uint8_t* view, size_t length, FinishPlan* plan,
                              std::string* error);
[[nodiscard]] bool CompleteFinish(uint8_t* moved, size_t length, const FinishPlan& plan,
                                  std::optional<uint32_t> rcdataCodePage, FinishResult* result,
                                  std::string* error);

}  // namespace exestub::tool
