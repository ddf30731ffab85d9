#include "pe/finish_image.h"

#include "pe/pe_checksum.h"
#include "pe/pe_image.h"
#include "pe/resource_directory.h"

namespace exestub::tool {

namespace {

constexpr uint32_t kDebugDirectoryIndex = 6;        // IMAGE_DIRECTORY_ENTRY_DEBUG
constexpr size_t kPointerToSymbolTableOffset = 12;  // from the PE signature
constexpr size_t kSizeOfOptionalHeaderOffset = 20;  // from the PE signature
constexpr size_t kSizeOfHeadersOffset = 24 + 60;    // from the PE signature, PE32 and PE32+
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kPointerToRawDataOffset = 20;  // in a section header

bool Fail(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

// The section whose file-backed part holds `rva` (the first one, as RvaToFileOffset finds it), or
// null.
const PeSection* SectionHolding(const PeImage& image, uint32_t rva) {
  for (const PeSection& section : image.sections) {
    if (rva < section.virtualAddress) continue;
    const uint32_t extent = section.virtualSize != 0 && section.virtualSize < section.sizeOfRawData
                                ? section.virtualSize
                                : section.sizeOfRawData;
    if (rva - section.virtualAddress < extent) return &section;
  }
  return nullptr;
}

// Moves the resource section's raw data, and everything behind it in the file, up to the next
// multiple of kResourceFileAlignment by inserting zero bytes, and adds the shift to the file
// offsets that point behind the insertion. Leaves `*bytes` alone and sets `*inserted` to 0 when
// there is no resource section in the file or it starts on the boundary already. ParsePeImage
// checked that the headers and the section table lie in the file.
bool AlignResourceSection(std::vector<uint8_t>* bytes, const PeImage& image, size_t* inserted,
                          std::string* error) {
  *inserted = 0;
  const uint32_t rva = DataDirectory(image, kResourceDirectoryIndex).virtualAddress;
  const PeSection* resources = rva == 0 ? nullptr : SectionHolding(image, rva);
  if (resources == nullptr) return true;  // the resource reader reports a directory out of place
  const uint32_t start = resources->pointerToRawData;
  const uint32_t shift =
      (kResourceFileAlignment - start % kResourceFileAlignment) % kResourceFileAlignment;
  if (shift == 0) return true;

  const uint8_t* pe = bytes->data() + image.peOffset;
  const uint64_t sectionTable =
      uint64_t{image.peOffset} + 24 + ReadLe16(pe + kSizeOfOptionalHeaderOffset);
  const uint64_t headersEnd = sectionTable + kSectionHeaderSize * image.sections.size();
  if (start < headersEnd || start < ReadLe32(pe + kSizeOfHeadersOffset) || start > bytes->size()) {
    return Fail(error, "the resource section's raw data starts inside the headers or past the end");
  }
  if (DataDirectory(image, kDebugDirectoryIndex).size != 0) {
    return Fail(error, "the image has a debug directory, whose file offsets finish does not move");
  }
  // Offsets are 32-bit fields: every moved one must stay below 4 GiB.
  const uint32_t limit = UINT32_MAX - shift;
  std::vector<uint8_t> moved = *bytes;
  for (size_t i = 0; i < image.sections.size(); ++i) {
    const PeSection& section = image.sections[i];
    if (section.pointerToRawData == 0) continue;  // no raw data
    if (section.pointerToRawData < start) {
      if (section.sizeOfRawData > start - section.pointerToRawData) {
        return Fail(
            error, "the raw data of section " + section.name + " runs into the resource section's");
      }
      continue;
    }
    if (section.pointerToRawData > limit) return Fail(error, "a file offset would pass 4 GiB");
    WriteLe32(moved.data() + sectionTable + kSectionHeaderSize * i + kPointerToRawDataOffset,
              section.pointerToRawData + shift);
  }
  const uint32_t symbols = ReadLe32(pe + kPointerToSymbolTableOffset);
  if (symbols != 0) {
    // Before the resource section, its string table might run across the insertion point.
    if (symbols < start) {
      return Fail(error, "the COFF symbol table lies before the resource section");
    }
    if (symbols > limit) return Fail(error, "a file offset would pass 4 GiB");
    WriteLe32(moved.data() + image.peOffset + kPointerToSymbolTableOffset, symbols + shift);
  }
  moved.insert(moved.begin() + start, shift, 0);
  *bytes = std::move(moved);
  *inserted = shift;
  return true;
}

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

// The move, then the code pages, on a parsed image; `*bytes` is changed only on success.
bool Rewrite(std::vector<uint8_t>* bytes, std::optional<uint32_t> codePage, size_t* inserted,
             size_t* patched, PeImage* image, std::string* error) {
  std::vector<uint8_t> out = *bytes;
  if (!AlignResourceSection(&out, *image, inserted, error)) return false;
  if (*inserted != 0 && !ParsePeImage(out.data(), out.size(), image, error)) return false;
  if (!PatchCodePages(&out, *image, codePage, patched, error)) return false;
  *bytes = std::move(out);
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
  result->oldChecksum = image.checksum;
  std::vector<uint8_t> finished = *bytes;
  if (!Rewrite(&finished, rcdataCodePage, &result->insertedBytes, &result->patchedEntries, &image,
               error)) {
    return false;
  }
  result->newChecksum = ComputePeChecksum(finished.data(), finished.size(), image.checksumOffset);
  WriteLe32(finished.data() + image.checksumOffset, result->newChecksum);

  // A linked image's data entries lie apart from its tables and headers. In a file where a code
  // page field overlaps a table, a section header or the CheckSum, the writes change what was read;
  // such a file is refused, so that the result is one that finishes to itself.
  std::vector<uint8_t> again = finished;
  size_t insertedAgain = 0;
  size_t patchedAgain = 0;
  PeImage imageAgain;
  if (!ParsePeImage(again.data(), again.size(), &imageAgain, error) ||
      !Rewrite(&again, rcdataCodePage, &insertedAgain, &patchedAgain, &imageAgain, error) ||
      insertedAgain != 0 || patchedAgain != 0 ||
      imageAgain.checksumOffset != image.checksumOffset ||
      ComputePeChecksum(again.data(), again.size(), image.checksumOffset) != result->newChecksum) {
    *error = "the resource directory overlaps itself or the headers";
    return false;
  }
  *bytes = std::move(finished);
  return true;
}

}  // namespace exestub::tool
