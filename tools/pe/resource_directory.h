// The resources of a PE image read from its bytes: the resource directory's three levels (type,
// name, language) down to each resource data entry, with the bounds of every table, entry, string
// name and data range checked against the directory and the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_image.h"

namespace exestub::tool {

constexpr uint16_t kRtIcon = 3;
constexpr uint16_t kRtString = 6;
constexpr uint16_t kRtRcdata = 10;
constexpr uint16_t kRtGroupIcon = 14;
constexpr uint16_t kRtVersion = 16;
constexpr uint16_t kRtManifest = 24;

// One level's key: an integer identifier, or a name held as UTF-16 code units.
struct ResourceKey {
  bool isName = false;
  uint16_t id = 0;
  std::u16string name;
};

struct ResourceEntry {
  ResourceKey type;
  ResourceKey name;
  ResourceKey language;
  uint32_t dataRva = 0;  // OffsetToData: an RVA
  uint32_t size = 0;
  uint32_t codePage = 0;
  size_t entryOffset = 0;   // file offset of the 16-byte data entry, for patching its fields
  bool dataInFile = false;  // whether the `size` bytes at dataRva lie in a section's file data
  size_t dataOffset = 0;    // their file offset, when dataInFile
};

// The directory's records: a table (IMAGE_RESOURCE_DIRECTORY), one of its entries
// (IMAGE_RESOURCE_DIRECTORY_ENTRY), a data entry (IMAGE_RESOURCE_DATA_ENTRY), and the bit of an
// entry's offset that marks a table one level down.
constexpr size_t kResourceTableSize = 16;
constexpr size_t kResourceTableEntrySize = 8;
constexpr size_t kResourceDataEntrySize = 16;
constexpr uint32_t kResourceSubdirectoryBit = 0x80000000u;

// File offset of the CodePage field inside a data entry.
constexpr size_t kDataEntryCodePageOffset = 8;

// Reads every resource data entry of the image in the `length` bytes at `view`, whose headers are
// `image`, in directory order (names before identifiers at each level, as stored). An image with no
// resource directory gives true and no entries. Returns false with a one-line reason in `*error`
// when a table, entry, name or data entry lies outside the directory, a directory is reached twice
// (which would make the walk loop or multiply), or the levels are not exactly three deep;
// `*entries` is then unspecified. A data range outside the file is no error: its dataInFile is
// false.
[[nodiscard]] bool ReadResourceDirectory(const uint8_t* view, size_t length, const PeImage& image,
                                         std::vector<ResourceEntry>* entries, std::string* error);

// True when `key` is the integer identifier `id`.
[[nodiscard]] inline bool IsId(const ResourceKey& key, uint16_t id) {
  return !key.isName && key.id == id;
}

// The key as text: the decimal identifier, or the name in double quotes as UTF-8.
[[nodiscard]] std::string KeyText(const ResourceKey& key);

// The type as text: its platform name for the usual identifiers (RT_RCDATA), else KeyText.
[[nodiscard]] std::string TypeText(const ResourceKey& type);

// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string Utf8FromUtf16(const std::u16string& text);

}  // namespace exestub::tool
