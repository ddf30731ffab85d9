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
constexpr size_t kPointerToRawDataOffset = 20;      // in a section header

bool Fail(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

// The section whose file-backed part holds `rva` (the first one, as RvaToFileOffset finds it), or
// null.
const PeSection* SectionHolding(const PeImage& image, uint32_t rva) {
  for (const PeSection& section : image.sections) {
    if (rva < section.virtualAddress) continue;
    if (rva - section.virtualAddress < LoaderFileView(section).size) return &section;
  }
  return nullptr;
}

// Where the resource section's raw data must move: `*start` is its file offset and `*shift` the
// count of zero bytes to insert there so that it starts on a multiple of kResourceFileAlignment;
// `*shift` is 0 when there is no resource section in the file or it starts on the boundary
// already. Refuses a layout the move cannot follow. ParsePeImage checked that the headers and the
// section table lie in the file.
bool PlanResourceMove(const uint8_t* view, size_t length, const PeImage& image, uint32_t* start,
                      uint32_t* shift, std::string* error) {
  *start = 0;
  *shift = 0;
  const uint32_t rva = DataDirectory(image, kResourceDirectoryIndex).virtualAddress;
  const PeSection* resources = rva == 0 ? nullptr : SectionHolding(image, rva);
  if (resources == nullptr) return true;  // the resource reader reports a directory out of place
  const uint32_t at = resources->pointerToRawData;
  const uint32_t by =
      (kResourceFileAlignment - at % kResourceFileAlignment) % kResourceFileAlignment;
  if (by == 0) return true;

  const uint8_t* pe = view + image.peOffset;
  const uint64_t sectionTable =
      uint64_t{image.peOffset} + 24 + ReadLe16(pe + kSizeOfOptionalHeaderOffset);
  const uint64_t headersEnd = sectionTable + kSectionHeaderSize * image.sections.size();
  if (at < headersEnd || at < ReadLe32(pe + kSizeOfHeadersOffset) || at > length) {
    return Fail(error, "the resource section's raw data starts inside the headers or past the end");
  }
  if (DataDirectory(image, kDebugDirectoryIndex).size != 0) {
    return Fail(error, "the image has a debug directory, whose file offsets finish does not move");
  }
  // Offsets are 32-bit fields: every moved one must stay below 4 GiB.
  const uint32_t limit = UINT32_MAX - by;
  for (const PeSection& section : image.sections) {
    if (section.pointerToRawData == 0) continue;  // no raw data
    if (section.pointerToRawData < at) {
      if (section.sizeOfRawData > at - section.pointerToRawData) {
        return Fail(
            error, "the raw data of section " + section.name + " runs into the resource section's");
      }
      continue;
    }
    if (section.pointerToRawData > limit) return Fail(error, "a file offset would pass 4 GiB");
  }
  const uint32_t symbols = ReadLe32(pe + kPointerToSymbolTableOffset);
  if (symbols != 0) {
    // Before the resource section, its string table might run across the insertion point.
    if (symbols < at) return Fail(error, "the COFF symbol table lies before the resource section");
    if (symbols > limit) return Fail(error, "a file offset would pass 4 GiB");
  }
  *start = at;
  *shift = by;
  return true;
}

// Adds `shift` to the file offsets behind `start` in `moved`, the image `image` describes with
// `shift` zero bytes inserted at `start` (by the caller): the PointerToRawData of the sections
// there and the COFF symbol table's. The headers lie before `start`, where the insertion leaves
// them.
void ShiftFileOffsets(uint8_t* moved, const PeImage& image, uint32_t start, uint32_t shift) {
  if (shift == 0) return;
  const uint64_t sectionTable = uint64_t{image.peOffset} + 24 +
                                ReadLe16(moved + image.peOffset + kSizeOfOptionalHeaderOffset);
  for (size_t i = 0; i < image.sections.size(); ++i) {
    const PeSection& section = image.sections[i];
    if (section.pointerToRawData == 0 || section.pointerToRawData < start) continue;
    WriteLe32(moved + sectionTable + kSectionHeaderSize * i + kPointerToRawDataOffset,
              section.pointerToRawData + shift);
  }
  uint8_t* symbols = moved + image.peOffset + kPointerToSymbolTableOffset;
  if (ReadLe32(symbols) != 0) WriteLe32(symbols, ReadLe32(symbols) + shift);
}

// Sets the code page of every RT_RCDATA data entry of the `length` bytes at `bytes` to
// `codePage`, when given; counts the entries whose code page differed. With `write` false only
// counts.
bool PatchCodePages(uint8_t* bytes, size_t length, const PeImage& image,
                    std::optional<uint32_t> codePage, bool write, size_t* patched,
                    std::string* error) {
  std::vector<ResourceEntry> entries;
  if (!ReadResourceDirectory(bytes, length, image, &entries, error)) return false;
  if (!codePage) return true;
  for (const ResourceEntry& entry : entries) {
    if (!IsId(entry.type, kRtRcdata) || entry.codePage == *codePage) continue;
    // The reader checked that the whole data entry lies in the file.
    if (write) WriteLe32(bytes + entry.entryOffset + kDataEntryCodePageOffset, *codePage);
    ++*patched;
  }
  return true;
}

}  // namespace

bool PlanFinish(const uint8_t* view, size_t length, FinishPlan* plan, std::string* error) {
  *plan = FinishPlan{};
  if (!ParsePeImage(view, length, &plan->image, error)) return false;
  if (DataDirectory(plan->image, kCertificateDirectoryIndex).virtualAddress != 0) {
    *error = "the image is signed (it has a certificate table); finish it before signing";
    return false;
  }
  return PlanResourceMove(view, length, plan->image, &plan->insertAt, &plan->insertedBytes, error);
}

bool CompleteFinish(uint8_t* moved, size_t length, const FinishPlan& plan,
                    std::optional<uint32_t> rcdataCodePage, FinishResult* result,
                    std::string* error) {
  *result = FinishResult{};
  result->oldChecksum = plan.image.checksum;
  result->insertedBytes = plan.insertedBytes;
  ShiftFileOffsets(moved, plan.image, plan.insertAt, plan.insertedBytes);
  PeImage image;
  if (!ParsePeImage(moved, length, &image, error)) return false;
  if (!PatchCodePages(moved, length, image, rcdataCodePage, true, &result->patchedEntries, error)) {
    return false;
  }
  result->newChecksum = ComputePeChecksum(moved, length, image.checksumOffset);
  WriteLe32(moved + image.checksumOffset, result->newChecksum);

  // A linked image's data entries lie apart from its tables and headers. In a file where a code
  // page field overlaps a table, a section header or the CheckSum, the writes change what was read;
  // such a file is refused, so that the result is one that finishes to itself: read again, it needs
  // no move, no code page and no other CheckSum.
  PeImage again;
  uint32_t insertAgain = 0;
  uint32_t shiftAgain = 0;
  size_t patchedAgain = 0;
  if (!ParsePeImage(moved, length, &again, error) ||
      !PlanResourceMove(moved, length, again, &insertAgain, &shiftAgain, error) ||
      !PatchCodePages(moved, length, again, rcdataCodePage, false, &patchedAgain, error) ||
      shiftAgain != 0 || patchedAgain != 0 || again.checksumOffset != image.checksumOffset ||
      ComputePeChecksum(moved, length, image.checksumOffset) != result->newChecksum) {
    *error = "the resource directory overlaps itself or the headers";
    return false;
  }
  return true;
}

bool FinishImage(std::vector<uint8_t>* bytes, std::optional<uint32_t> rcdataCodePage,
                 FinishResult* result, std::string* error) {
  FinishPlan plan;
  if (!PlanFinish(bytes->data(), bytes->size(), &plan, error)) return false;
  std::vector<uint8_t> finished = *bytes;
  finished.insert(finished.begin() + plan.insertAt, plan.insertedBytes, 0);
  if (!CompleteFinish(finished.data(), finished.size(), plan, rcdataCodePage, result, error)) {
    return false;
  }
  *bytes = std::move(finished);
  return true;
}

bool FinishImageInto(const uint8_t* view, size_t length, PendingFile* out,
                     std::optional<uint32_t> rcdataCodePage, FinishResult* result,
                     std::string* error) {
  FinishPlan plan;
  if (!PlanFinish(view, length, &plan, error)) return false;
  // The new image is the old one with the zero bytes inserted, copied from the view into the
  // output file and changed there in place: no copy of it is held in memory.
  uint8_t* moved = nullptr;
  size_t movedLength = 0;
  return out->Write(view, plan.insertAt, error) && out->WriteZeros(plan.insertedBytes, error) &&
         out->Write(view + plan.insertAt, length - plan.insertAt, error) &&
         out->Map(&moved, &movedLength, error) &&
         CompleteFinish(moved, movedLength, plan, rcdataCodePage, result, error);
}

}  // namespace exestub::tool
