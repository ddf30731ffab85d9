#include "pe/pe_image.h"

namespace exestub::tool {
namespace {

constexpr size_t kDosHeaderSize = 64;
constexpr size_t kFileHeaderSize = 20;  // COFF file header, behind the 4-byte signature
constexpr uint32_t kMaxDataDirectories = 16;

bool Fail(std::string* error, const char* reason) {
  *error = reason;
  return false;
}

}  // namespace

bool ParsePeImage(const uint8_t* view, size_t length, PeImage* image, std::string* error) {
  *image = PeImage{};
  if (length < kDosHeaderSize) return Fail(error, "shorter than a DOS header (64 bytes)");
  if (view[0] != 'M' || view[1] != 'Z') return Fail(error, "no MZ signature");
  const uint32_t peOffset = ReadLe32(view + 60);
  if (!RangeFits(peOffset, 4 + kFileHeaderSize, length)) {
    return Fail(error, "e_lfanew points past the end of the file");
  }
  const uint8_t* pe = view + peOffset;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) {
    return Fail(error, "no PE signature at e_lfanew");
  }
  image->peOffset = peOffset;
  image->machine = ReadLe16(pe + 4);
  const uint16_t sectionCount = ReadLe16(pe + 6);
  const uint16_t optionalSize = ReadLe16(pe + 20);
  image->characteristics = ReadLe16(pe + 22);

  const uint64_t optionalOffset = uint64_t{peOffset} + 4 + kFileHeaderSize;
  if (!RangeFits(optionalOffset, optionalSize, length)) {
    return Fail(error, "optional header reaches past the end of the file");
  }
  if (optionalSize < 2) return Fail(error, "no optional header");
  const uint8_t* optional = view + optionalOffset;
  image->optionalMagic = ReadLe16(optional);
  // Offsets inside the optional header of the count of data directories and of entry 0; the
  // fields before them (CheckSum at 64, Subsystem at 68) sit at the same place in both forms.
  size_t countOffset;
  if (image->optionalMagic == kPe32Magic) {
    countOffset = 92;
  } else if (image->optionalMagic == kPe32PlusMagic) {
    countOffset = 108;
  } else {
    return Fail(error, "unknown optional header magic");
  }
  if (optionalSize < countOffset + 4) return Fail(error, "optional header too short");
  image->checksumOffset = optionalOffset + 64;
  image->checksum = ReadLe32(optional + 64);
  image->sizeOfHeaders = ReadLe32(optional + 60);
  image->subsystem = ReadLe16(optional + 68);
  const uint32_t directoryCount = ReadLe32(optional + countOffset);
  if (directoryCount > kMaxDataDirectories) {
    return Fail(error, "more than 16 data directories");
  }
  image->dataDirectoryOffset = optionalOffset + countOffset + 4;
  if (uint64_t{directoryCount} * 8 > optionalSize - (countOffset + 4)) {
    return Fail(error, "data directories reach past the optional header");
  }
  for (uint32_t i = 0; i < directoryCount; ++i) {
    const uint8_t* entry = view + image->dataDirectoryOffset + 8 * i;
    image->dataDirectories.push_back({ReadLe32(entry), ReadLe32(entry + 4)});
  }

  const uint64_t sectionTable = optionalOffset + optionalSize;
  if (!RangeFits(sectionTable, uint64_t{sectionCount} * kSectionHeaderSize, length)) {
    return Fail(error, "section table reaches past the end of the file");
  }
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint8_t* header = view + sectionTable + kSectionHeaderSize * i;
    PeSection section;
    for (size_t c = 0; c < 8 && header[c] != 0; ++c) section.name.push_back(char(header[c]));
    section.virtualSize = ReadLe32(header + 8);
    section.virtualAddress = ReadLe32(header + 12);
    section.sizeOfRawData = ReadLe32(header + 16);
    section.pointerToRawData = ReadLe32(header + 20);
    section.characteristics = ReadLe32(header + 36);
    image->sections.push_back(section);
  }
  return true;
}

PeDataDirectory DataDirectory(const PeImage& image, uint32_t index) {
  return index < image.dataDirectories.size() ? image.dataDirectories[index] : PeDataDirectory{};
}

SectionFileView LoaderFileView(const PeSection& section) {
  // The loader reads raw data by 512-byte sectors, whatever FileAlignment says: from the sector
  // PointerToRawData lies in, SizeOfRawData rounded up to whole sectors, and never more than the
  // pages the section takes in memory. An image edited by UpdateResource can leave SizeOfRawData
  // short of its last resource bytes, which the loader still maps.
  constexpr uint64_t kSectorMask = 0x1FF;
  constexpr uint64_t kPageMask = 0xFFF;
  const uint64_t inSector = section.pointerToRawData & kSectorMask;
  const uint64_t fileSize = (section.sizeOfRawData + inSector + kSectorMask) & ~kSectorMask;
  const uint64_t virtualSize =
      section.virtualSize != 0 ? section.virtualSize : section.sizeOfRawData;
  const uint64_t mapSize = (virtualSize + kPageMask) & ~kPageMask;
  return {section.pointerToRawData - inSector, fileSize < mapSize ? fileSize : mapSize};
}

bool RvaToFileOffset(const PeImage& image, size_t length, uint32_t rva, uint32_t size,
                     size_t* offset) {
  for (const PeSection& section : image.sections) {
    if (rva < section.virtualAddress) continue;
    const uint64_t inSection = rva - section.virtualAddress;
    // Bytes past the file-backed part are zero fill in memory and have no place in the file.
    const SectionFileView view = LoaderFileView(section);
    if (!RangeFits(inSection, size, view.size)) continue;
    const uint64_t fileOffset = view.fileStart + inSection;
    if (!RangeFits(fileOffset, size, length)) return false;
    *offset = static_cast<size_t>(fileOffset);
    return true;
  }
  return false;
}

}  // namespace exestub::tool
