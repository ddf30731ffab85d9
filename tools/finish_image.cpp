#include "finish_image.h"

#include "pe_checksum.h"
#include "pe_image.h"
#include "resource_directory.h"

namespace exestub::tool {

namespace {

// Sets the code page of every RT_RCDATA data entry of `bytes`; counts the changed ones.
bool PatchCodePages(std::vector<uint8_t>* bytes, const PeImage& image,
                    std::optional<uint32_t> codePage, size_t* patched, std::string* error) {
  std::vector<ResourceEntry> entries;
  if (!ReadResourceDirectory(bytes->data(), bytes->size(), image, &entries, error)) return false;
  if (!codePage) return true;
  for (const ResourceEntry& entry : entries) {
    if (!IsId(entry.type, kRtRcdata) || entry.codePage == *codePage) continue;
    // The reader checked that the whole data entry lies in the file.
    WriteLe32(bytes->data() + entry.entryOffset + kDataEntryCodePageOffset, *codePage);
    ++*patched;
  }
  return true;
}

}  // namespace

bool FinishImage(std::vector<uint8_t>* bytes, std::optional<uint32_t> rcdataCodePage,
                 FinishResult* result, std::string* error) {
  *result = FinishResult{};
  PeImage image;
  if (!ParsePeImage(bytes->data(), bytes->size(), &image, error)) return false;
  if (DataDirectory(image, kCertificateDirectoryIndex).virtualAddress != 0) {
    *error = "the image is signed (it has a certificate table); finish it before signing";
    return false;
  }
  std::vector<uint8_t> finished = *bytes;
  if (!PatchCodePages(&finished, image, rcdataCodePage, &result->patchedEntries, error)) {
    return false;
  }
  result->oldChecksum = image.checksum;
  result->newChecksum = ComputePeChecksum(finished.data(), finished.size(), image.checksumOffset);
  WriteLe32(finished.data() + image.checksumOffset, result->newChecksum);

  // A linked image's data entries lie apart from its tables and headers. In a file where a code
  // page field overlaps a table or the CheckSum, the writes change what was read; such a file is
  // refused, so that the result is one that finishes to itself.
  std::vector<uint8_t> again = finished;
  size_t patchedAgain = 0;
  PeImage imageAgain;
  if (!ParsePeImage(again.data(), again.size(), &imageAgain, error) ||
      !PatchCodePages(&again, imageAgain, rcdataCodePage, &patchedAgain, error) ||
      patchedAgain != 0 || imageAgain.checksumOffset != image.checksumOffset ||
      ComputePeChecksum(again.data(), again.size(), image.checksumOffset) != result->newChecksum) {
    *error = "the resource directory overlaps itself or the headers";
    return false;
  }
  *bytes = std::move(finished);
  return true;
}

}  // namespace exestub::tool
