// The host tools' PE header and resource directory readers over any file bytes, as inspect, verify,
// extract and finish use them: every range they report lies inside the file, and finish's rewrite
// (the resource section moved to a page boundary, the code pages, the CheckSum) is stable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "pe/finish_image.h"
#include "pe/pe_image.h"
#include "pe/resource_directory.h"

namespace {

using namespace exestub::tool;

void TouchRange(const uint8_t* data, size_t offset, size_t size) {
  // ASan reports the read when a reported range leaves the input.
  volatile uint8_t sink = 0;
  if (size > 0) sink = sink + data[offset] + data[offset + size - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PeImage image;
  std::string error;
  if (!ParsePeImage(data, size, &image, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(image.dataDirectories.size() <= 16);
  FUZZ_CHECK(image.checksumOffset + 4 <= size);
  FUZZ_CHECK(image.dataDirectoryOffset + 8 * image.dataDirectories.size() <= size);
  for (const PeDataDirectory& directory : image.dataDirectories) {
    size_t offset = 0;
    if (RvaToFileOffset(image, size, directory.virtualAddress, directory.size, &offset)) {
      FUZZ_CHECK(RangeFits(offset, directory.size, size));
      TouchRange(data, offset, directory.size);
    }
  }

  std::vector<ResourceEntry> entries;
  if (ReadResourceDirectory(data, size, image, &entries, &error)) {
    for (const ResourceEntry& entry : entries) {
      FUZZ_CHECK(RangeFits(entry.entryOffset, 16, size));
      if (entry.dataInFile) {
        FUZZ_CHECK(RangeFits(entry.dataOffset, entry.size, size));
        TouchRange(data, entry.dataOffset, entry.size);
      }
      (void)TypeText(entry.type);
      (void)KeyText(entry.name);
      (void)KeyText(entry.language);
    }
  } else {
    FUZZ_CHECK(!error.empty());
  }

  // finish: refused images stay as they were; a finished image finishes to the same bytes.
  std::vector<uint8_t> finished(data, data + size);
  FinishResult result;
  if (!FinishImage(&finished, 1252, &result, &error)) {
    FUZZ_CHECK(finished == std::vector<uint8_t>(data, data + size));
    return 0;
  }
  // The move of the resource section inserts less than a page.
  FUZZ_CHECK(finished.size() == size + result.insertedBytes &&
             result.insertedBytes < kResourceFileAlignment);
  std::vector<uint8_t> twice = finished;
  FUZZ_CHECK(FinishImage(&twice, 1252, &result, &error));
  FUZZ_CHECK(twice == finished && result.insertedBytes == 0 && result.patchedEntries == 0);
  return 0;
}
