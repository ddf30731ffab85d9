/*
 * Plans a new last section for a PE32 image's resources and patches the headers to describe it.
 * FindResourceSectionSlot examines the existing image and picks the section's RVA, file offset and
 * header position. That RVA goes into LayOutResourceSection, because the data entries it builds
 * hold absolute RVAs. The resulting size and the same slot then go to InstallResourceSection,
 * which edits the kept bytes in place and does no checks of its own. The resource data themselves
 * are not copied here; the layout only says where each item's data belong.
 */
#include "pe/resource_section.h"

#include <algorithm>
#include <map>

#include "pe/pe_image.h"
#include "pe/resource_directory.h"

namespace exestub::tool {
using exestub::WriteLe16;
}

namespace exestub::tool {
namespace {

constexpr uint32_t kDirectorySize = kResourceTableSize;
constexpr uint32_t kEntrySize = kResourceTableEntrySize;
constexpr uint32_t kDataEntrySize = kResourceDataEntrySize;
constexpr uint32_t kSubdirectoryBit = kResourceSubdirectoryBit;
constexpr uint32_t kDataAlignment = 8;
constexpr uint32_t kPageSize = 4096;
// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ
constexpr uint32_t kResourceCharacteristics = 0x40000040u;

// Offsets inside the PE32 optional header, and of the COFF header's fields from the signature.
constexpr size_t kOptionalHeaderOffset = 24;
constexpr size_t kSizeOfInitializedData = 8;
constexpr size_t kSectionAlignment = 32;
constexpr size_t kFileAlignment = 36;
constexpr size_t kSizeOfImage = 56;
constexpr size_t kSizeOfHeaders = 60;
// Counted from the signature, whose 4 bytes are included: NumberOfSections is at 2 in the COFF
// header, hence 6.
constexpr size_t kNumberOfSections = 6;
constexpr size_t kPointerToSymbolTable = 12;
constexpr size_t kSizeOfOptionalHeader = 20;

// Works in 64 bits so that callers can test the result against 4 GiB before narrowing it. The
// alignment must not be 0; 4097 aligned to 4096 gives 8192, and an exact multiple stays as it is.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// A directory table with `count` integer-identifier entries and none named.
void WriteDirectory(uint8_t* at, size_t count) {
  // The other header fields, the count of named entries among them, stay 0 only because the buffer
  // was zero-filled.
  WriteLe16(at + 14, static_cast<uint16_t>(count));  // NumberOfIdEntries
}

// A 16-bit `id` leaves the high bit of the first field clear, which marks it as an identifier
// rather than a name. For a table, the caller sets kSubdirectoryBit in `offset`; a data entry's
// offset goes in without it.
void WriteEntry(uint8_t* at, uint16_t id, uint32_t offset) {
  WriteLe32(at, id);
  WriteLe32(at + 4, offset);
}

bool Refuse(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

}  // namespace

bool LayOutResourceSection(const std::vector<ResourceItem>& items, uint32_t sectionRva,
                           ResourceSectionLayout* layout, std::string* error) {
  // type -> name -> language -> item index; std::map keeps each level in ascending order.
  std::map<uint16_t, std::map<uint16_t, std::map<uint16_t, size_t>>> tree;
  for (size_t i = 0; i < items.size(); ++i) {
    const ResourceItem& item = items[i];
    // emplace does not overwrite, so a second item with the same three keys is reported instead of
    // replacing the first.
    if (!tree[item.type][item.name].emplace(item.language, i).second) {
      return Refuse(error, "resource type " + std::to_string(item.type) + " name " +
                               std::to_string(item.name) + " language " +
                               std::to_string(item.language) + " given twice");
    }
  }

  // Every table first (root, then the types' tables, then the names'), the data entries behind.
  uint64_t size = kDirectorySize + kEntrySize * uint64_t{tree.size()};
  // The sizes are added in the order in which the writing loop below places the tables, and the
  // two must stay in step. For a single item the root takes bytes 0 to 23, the type's table 24 to
  // 47, the name's table 48 to 71 and the data entry 72 to 87, so the data start at 88.
  for (const auto& [type, names] : tree) {
    size += kDirectorySize + kEntrySize * uint64_t{names.size()};
  }
  const uint64_t nameTables = size;
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) {
      size += kDirectorySize + kEntrySize * uint64_t{languages.size()};
    }
  }
  const uint64_t dataEntries = size;
  size += kDataEntrySize * uint64_t{items.size()};
  const uint64_t directorySize = size;

  std::vector<uint32_t> dataOffsets(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // If the first item starts at 88 and has 5 bytes, it ends at 93 and the next starts at 96. The
    // padding counts towards the section's size but is not stored anywhere here.
    size = AlignUp(size, kDataAlignment);
    dataOffsets[i] = static_cast<uint32_t>(size);
    size += items[i].size;
    // Checked for every item, so no offset above was cut to 32 bits.
    if (size > 0xFFFFFFFFu - sectionRva) {
      return Refuse(error, "the resources reach past 4 GiB");
    }
  }
  // Covers an empty `items`, for which the loop's check never runs; the section is then just a
  // root table of 16 bytes.
  if (size > 0xFFFFFFFFu - sectionRva) return Refuse(error, "the resources reach past 4 GiB");

  std::vector<uint8_t> out(static_cast<size_t>(directorySize), 0);
  WriteDirectory(out.data(), tree.size());
  // Three cursors move through the regions measured above, each advancing by the size of what was
  // just written. Offsets in table entries count from the section's start, where the root table
  // lies.
  uint64_t typeTable = kDirectorySize + kEntrySize * uint64_t{tree.size()};
  uint64_t nameTable = nameTables;
  uint64_t dataEntry = dataEntries;
  size_t typeIndex = 0;
  for (const auto& [type, names] : tree) {
    WriteEntry(&out[kDirectorySize + kEntrySize * typeIndex++], type,
               kSubdirectoryBit | static_cast<uint32_t>(typeTable));
    WriteDirectory(&out[typeTable], names.size());
    size_t nameIndex = 0;
    for (const auto& [name, languages] : names) {
      WriteEntry(&out[typeTable + kDirectorySize + kEntrySize * nameIndex++], name,
                 kSubdirectoryBit | static_cast<uint32_t>(nameTable));
      WriteDirectory(&out[nameTable], languages.size());
      size_t languageIndex = 0;
      // `item` is an index into `items`: the data entries follow key order while the data keep the
      // order given, and dataOffsets links the two.
      for (const auto& [language, item] : languages) {
        WriteEntry(&out[nameTable + kDirectorySize + kEntrySize * languageIndex++], language,
                   static_cast<uint32_t>(dataEntry));
        uint8_t* entry = &out[dataEntry];
        WriteLe32(entry, sectionRva + dataOffsets[item]);
        WriteLe32(entry + 4, items[item].size);
        WriteLe32(entry + 8, items[item].codePage);
        dataEntry += kDataEntrySize;
      }
      nameTable += kDirectorySize + kEntrySize * uint64_t{languages.size()};
    }
    typeTable += kDirectorySize + kEntrySize * uint64_t{names.size()};
  }

  // The layout is assigned only here, so a refusal leaves the caller's object as it was.
  layout->directory = std::move(out);
  layout->dataOffsets = std::move(dataOffsets);
  layout->size = static_cast<uint32_t>(size);
  return true;
}

bool FindResourceSectionSlot(const uint8_t* view, size_t length, ResourceSectionSlot* slot,
                             std::string* error) {
  PeImage pe;
  if (!ParsePeImage(view, length, &pe, error)) return false;
  // InstallResourceSection writes the data directories at offset 96 of the optional header, which
  // holds for PE32 but not for PE32+, where they begin at 112.
  if (pe.optionalMagic != kPe32Magic) return Refuse(error, "not a PE32 image");
  if (DataDirectory(pe, kCertificateDirectoryIndex).virtualAddress != 0) {
    return Refuse(error, "the image is signed; build from an unsigned one");
  }
  // Without this entry, the later write of the resource address and size would land on bytes
  // behind the optional header's directories.
  if (pe.dataDirectories.size() <= kResourceDirectoryIndex) {
    return Refuse(error, "the optional header has no resource directory entry");
  }
  const size_t optional = size_t{pe.peOffset} + kOptionalHeaderOffset;
  // ParsePeImage has checked that the optional header lies in the file.
  if (ReadLe32(view + pe.peOffset + kPointerToSymbolTable) != 0) {
    return Refuse(error, "the image carries a COFF symbol table");
  }
  if (pe.sections.empty()) return Refuse(error, "the image has no sections");
  const uint32_t sectionAlignment = ReadLe32(view + optional + kSectionAlignment);
  const uint32_t fileAlignment = ReadLe32(view + optional + kFileAlignment);
  const uint32_t sizeOfHeaders = ReadLe32(view + optional + kSizeOfHeaders);
  // Zero is excluded because AlignUp divides by these values, here and in InstallResourceSection.
  // For 0x1000, v & (v - 1) is 0x1000 & 0xFFF = 0.
  const auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (!powerOfTwo(sectionAlignment) || !powerOfTwo(fileAlignment) || sizeOfHeaders > length) {
    return Refuse(error, "the optional header's alignments or SizeOfHeaders are not usable");
  }

  // The last section in memory must also be the last in the file.
  size_t last = 0;
  for (size_t i = 1; i < pe.sections.size(); ++i) {
    if (pe.sections[i].virtualAddress > pe.sections[last].virtualAddress) last = i;
  }
  const uint32_t resources = DataDirectory(pe, kResourceDirectoryIndex).virtualAddress;
  const PeSection& lastSection = pe.sections[last];
  const bool replacesLast = resources != 0;
  if (replacesLast) {
    // A section's raw size can exceed its virtual size or fall short of it, so the larger one
    // counts as its extent. The resource address is compared with the section's start first, which
    // keeps the subtraction from wrapping.
    const uint64_t extent = std::max(lastSection.virtualSize, lastSection.sizeOfRawData);
    if (resources < lastSection.virtualAddress ||
        resources - uint64_t{lastSection.virtualAddress} >= extent ||
        last + 1 != pe.sections.size()) {
      return Refuse(error, "the image's resources are not its last section");
    }
  }
  // rawEnd covers every section with raw data and keptEnd leaves out the one to be replaced; both
  // begin at the headers' end. firstRaw is the lowest raw data offset, or the file's length when
  // no section has raw data.
  uint64_t keptEnd = sizeOfHeaders;
  uint64_t rawEnd = sizeOfHeaders;
  uint64_t virtualEnd = 0;
  uint64_t firstRaw = length;
  for (size_t i = 0; i < pe.sections.size(); ++i) {
    const PeSection& s = pe.sections[i];
    const uint64_t end = uint64_t{s.pointerToRawData} + s.sizeOfRawData;
    // A section without raw data takes no room in the file, so its file pointer is ignored, though
    // its memory range still counts towards virtualEnd.
    if (s.sizeOfRawData != 0) {
      rawEnd = std::max(rawEnd, end);
      firstRaw = std::min<uint64_t>(firstRaw, s.pointerToRawData);
    }
    if (replacesLast && i == last) continue;
    if (s.sizeOfRawData != 0) keptEnd = std::max(keptEnd, end);
    virtualEnd =
        std::max(virtualEnd, uint64_t{s.virtualAddress} + std::max(s.virtualSize, s.sizeOfRawData));
  }
  // Only the bytes up to keptEnd are carried over, so anything behind the sections would be lost
  // without notice.
  if (rawEnd != length) {
    return Refuse(error, rawEnd < length ? "the image has bytes behind its last section"
                                         : "a section's raw data reaches past the end of the file");
  }
  // Ensures that cutting the file at keptEnd removes all of the old section's raw data and nothing
  // of the others.
  if (replacesLast && lastSection.sizeOfRawData != 0 && lastSection.pointerToRawData < keptEnd) {
    return Refuse(error, "the resource section's raw data is not the last in the file");
  }

  // The section table starts where the optional header's declared size ends, so that size is read
  // rather than assumed.
  const size_t table = optional + ReadLe16(view + pe.peOffset + kSizeOfOptionalHeader);
  size_t headerOffset = table + kSectionHeaderSize * (replacesLast ? last : pe.sections.size());
  if (!replacesLast) {
    // One more header must fit in the headers, before any section's raw data, over zero bytes.
    const uint64_t end = uint64_t{headerOffset} + kSectionHeaderSize;
    if (end > sizeOfHeaders || end > firstRaw) {
      return Refuse(error, "no room in the headers for one more section header");
    }
    // Non-zero bytes behind the table may be in use, as bound import data can be. The range ends
    // within sizeOfHeaders, which was checked against the length, so the reads stay in the file.
    for (size_t i = headerOffset; i < end; ++i) {
      if (view[i] != 0) return Refuse(error, "no room in the headers for one more section header");
    }
  }

  // A replaced section keeps its old RVA. Otherwise the next free aligned address is taken: with
  // an alignment of 0x1000, a virtualEnd of 0x5234 gives 0x6000.
  slot->rva = replacesLast ? lastSection.virtualAddress
                           : static_cast<uint32_t>(AlignUp(virtualEnd, sectionAlignment));
  // Both values are powers of two, so a multiple of the larger suits both. A keptEnd of 0x5600
  // with a file alignment of 0x200 gives 0x6000, while keptLength stays 0x5600; the gap between
  // them is not part of the kept bytes.
  const uint64_t fileOffset = AlignUp(keptEnd, std::max(kPageSize, fileAlignment));
  // slot->rva has been narrowed already, so after a refusal the slot can be partly filled and must
  // not be used.
  if (fileOffset > 0xFFFFFFFFu || AlignUp(virtualEnd, sectionAlignment) > 0xFFFFFFFFu) {
    return Refuse(error, "the image reaches past 4 GiB");
  }
  slot->fileOffset = static_cast<uint32_t>(fileOffset);
  slot->fileAlignment = fileAlignment;
  slot->sectionAlignment = sectionAlignment;
  slot->keptLength = static_cast<size_t>(keptEnd);
  slot->sectionHeaderOffset = headerOffset;
  slot->replacesLast = replacesLast;
  return true;
}

// `slot` must come from a successful FindResourceSectionSlot on the image whose first bytes are in
// `*head`. Call it once per head: when a header is added, a second call would count the section
// again.
uint32_t InstallResourceSection(std::vector<uint8_t>* head, const ResourceSectionSlot& slot,
                                uint32_t size) {
  uint8_t* bytes = head->data();
  const uint32_t peOffset = ReadLe32(bytes + 0x3C);
  const size_t optional = size_t{peOffset} + kOptionalHeaderOffset;
  const uint32_t rawSize = static_cast<uint32_t>(AlignUp(size, slot.fileAlignment));

  uint8_t* header = bytes + slot.sectionHeaderOffset;
  // Read before the fill below wipes the old header, as SizeOfInitializedData needs it.
  const uint32_t droppedRaw = slot.replacesLast ? ReadLe32(header + 16) : 0;
  // Clears the relocation and line number fields too, and pads the five name characters to eight
  // with NULs.
  std::fill(header, header + kSectionHeaderSize, uint8_t{0});
  std::copy_n(".rsrc", 5, header);
  // VirtualSize is the exact length, while the raw size is rounded: with a file alignment of
  // 0x200, 0x1234 bytes take 0x1400 in the file.
  WriteLe32(header + 8, size);  // VirtualSize
  WriteLe32(header + 12, slot.rva);
  WriteLe32(header + 16, rawSize);
  WriteLe32(header + 20, slot.fileOffset);
  WriteLe32(header + 36, kResourceCharacteristics);

  if (!slot.replacesLast) {
    WriteLe16(bytes + peOffset + kNumberOfSections,
              static_cast<uint16_t>(ReadLe16(bytes + peOffset + kNumberOfSections) + 1));
  }
  // Swaps the old section's share for the new one: 0x3000 - 0x800 + 0x1400 = 0x3C00.
  const uint32_t initialized = ReadLe32(bytes + optional + kSizeOfInitializedData);
  WriteLe32(bytes + optional + kSizeOfInitializedData, initialized - droppedRaw + rawSize);
  // The new section is the highest in memory, so its aligned end is the image's end: RVA 0x6000
  // with 0x1234 bytes gives 0x8000 for 0x1000 alignment.
  WriteLe32(bytes + optional + kSizeOfImage,
            static_cast<uint32_t>(AlignUp(uint64_t{slot.rva} + size, slot.sectionAlignment)));
  // Each directory entry is an RVA and a size of 4 bytes each, so index 2 lies at 96 + 16 = 112.
  const size_t directory = optional + 96 + 8 * kResourceDirectoryIndex;
  WriteLe32(bytes + directory, slot.rva);
  WriteLe32(bytes + directory + 4, size);
  WriteLe32(bytes + optional + 64, 0);  // CheckSum, computed over the finished file
  return rawSize;
}

}  // namespace exestub::tool
