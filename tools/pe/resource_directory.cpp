/*
 * Flattens a PE resource tree into one list of entries and turns resource keys into text.
 * ReadResourceDirectory maps the directory's RVA to a file offset and hands that range to a
 * Walker, which descends recursively from the root table. A single ResourceEntry travels down the
 * recursion: each level overwrites its own key in it, and every leaf appends a copy. A structural
 * error stops the whole walk through a chain of false returns, with the reason already stored. The
 * text functions are independent of the walk and need only a key.
 */
#include "pe/resource_directory.h"

#include <set>

namespace exestub::tool {
namespace {

constexpr size_t kTableHeaderSize = kResourceTableSize;
constexpr size_t kTableEntrySize = kResourceTableEntrySize;
constexpr size_t kDataEntrySize = kResourceDataEntrySize;
constexpr uint32_t kHighBit = kResourceSubdirectoryBit;
constexpr int kLevels = 3;  // type, name, language

// Offsets inside the directory count from its first byte, so each read goes to view_ + base_ +
// offset after a check against size_. One instance serves one walk, because visited_ is never
// cleared.
class Walker {
 public:
  Walker(const uint8_t* view, size_t length, const PeImage& image, size_t base, size_t size,
         std::vector<ResourceEntry>* entries, std::string* error)
      : view_(view),
        length_(length),
        image_(image),
        base_(base),
        size_(size),
        entries_(entries),
        error_(error) {}

  // Walks the table at `offset` (from the directory's start) at `level` 0, 1 or 2; `path` holds
  // the keys of the levels above.
  bool Table(uint32_t offset, int level, ResourceEntry* path) {
    // Every table is visited once: a shared or cyclic table is refused, which bounds the walk by
    // the directory's size.
    if (!visited_.insert(offset).second) return Fail("a resource table is reached twice");
    if (!RangeFits(offset, kTableHeaderSize, size_)) return Fail("resource table out of bounds");
    const uint8_t* table = view_ + base_ + offset;
    // Named entries are counted at +12 and identifier entries at +14; they sit in one array, so a
    // single loop covers both. The 32-bit sum holds the largest case, 65535 + 65535 = 131070.
    const uint32_t count = uint32_t{ReadLe16(table + 12)} + ReadLe16(table + 14);
    // The entries follow the header directly: a table at offset 24 with 2 entries needs bytes 40
    // to 55 inside the directory.
    if (!RangeFits(uint64_t{offset} + kTableHeaderSize, uint64_t{count} * kTableEntrySize, size_)) {
      return Fail("resource table entries out of bounds");
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* entry = table + kTableHeaderSize + kTableEntrySize * i;
      ResourceKey key;
      // The key is new for each entry because Key appends to its name. Storing it replaces the
      // previous sibling's key, and the deeper keys are overwritten again before Data reads them.
      if (!Key(ReadLe32(entry), &key)) return false;
      (level == 0 ? path->type : level == 1 ? path->name : path->language) = key;
      const uint32_t target = ReadLe32(entry + 4);
      const bool isTable = (target & kHighBit) != 0;
      // Levels 0 and 1 must lead to tables and level 2 to data entries. This also limits the
      // recursion to three nested calls.
      if (isTable != (level + 1 < kLevels)) {
        return Fail(isTable ? "resource directory deeper than three levels"
                            : "resource data entry above the language level");
      }
      if (isTable ? !Table(target & ~kHighBit, level + 1, path) : !Data(target, *path)) {
        return false;
      }
    }
    return true;
  }

 private:
  bool Key(uint32_t field, ResourceKey* key) {
    if ((field & kHighBit) == 0) {
      // An identifier uses the low 16 bits; the platform ignores the rest.
      key->id = static_cast<uint16_t>(field);
      return true;
    }
    // A name's offset counts from the directory's start, not from the table holding the entry.
    const uint32_t offset = field & ~kHighBit;
    if (!RangeFits(offset, 2, size_)) return Fail("resource name out of bounds");
    const uint16_t units = ReadLe16(view_ + base_ + offset);
    // The name is a 16-bit unit count followed by that many units without a terminator, so the
    // count is checked and read before the text: 5 units need 10 more bytes.
    if (!RangeFits(uint64_t{offset} + 2, uint64_t{units} * 2, size_)) {
      return Fail("resource name out of bounds");
    }
    key->isName = true;
    for (uint16_t i = 0; i < units; ++i) {
      key->name.push_back(static_cast<char16_t>(ReadLe16(view_ + base_ + offset + 2 + 2 * i)));
    }
    return true;
  }

  // Records one leaf. Unlike the other offsets, the data's address is an RVA, so it is resolved
  // through the section table and may lie outside the directory.
  bool Data(uint32_t offset, const ResourceEntry& path) {
    if (!RangeFits(offset, kDataEntrySize, size_)) return Fail("resource data entry out of bounds");
    const uint8_t* data = view_ + base_ + offset;
    ResourceEntry entry = path;
    entry.dataRva = ReadLe32(data);
    entry.size = ReadLe32(data + 4);
    entry.codePage = ReadLe32(data + 8);
    entry.entryOffset = base_ + offset;
    // When the range does not map, dataOffset keeps the 0 it had in `path`, and the entry is still
    // recorded.
    entry.dataInFile =
        RvaToFileOffset(image_, length_, entry.dataRva, entry.size, &entry.dataOffset);
    entries_->push_back(std::move(entry));
    return true;
  }

  // Returns false in every case, so that callers can store the reason and leave in one statement.
  bool Fail(const char* reason) {
    *error_ = reason;
    return false;
  }

  const uint8_t* view_;
  size_t length_;
  const PeImage& image_;
  size_t base_;  // file offset of the directory's first byte
  size_t size_;  // bytes of the directory that lie in the file
  std::vector<ResourceEntry>* entries_;
  std::string* error_;
  std::set<uint32_t> visited_;
};

}  // namespace

bool ReadResourceDirectory(const uint8_t* view, size_t length, const PeImage& image,
                           std::vector<ResourceEntry>* entries, std::string* error) {
  entries->clear();
  const PeDataDirectory directory = DataDirectory(image, kResourceDirectoryIndex);
  // An image with too few data directories also ends here, since DataDirectory then gives an empty
  // entry. If only one field is zero, the lookup below decides.
  if (directory.virtualAddress == 0 && directory.size == 0) return true;
  size_t base = 0;
  // The whole declared directory must map into one section. The Walker relies on this: any offset
  // below size_ is then also inside the file.
  if (!RvaToFileOffset(image, length, directory.virtualAddress, directory.size, &base)) {
    *error = "resource directory lies outside the file's sections";
    return false;
  }
  Walker walker(view, length, image, base, directory.size, entries, error);
  ResourceEntry path;
  return walker.Table(0, 0, &path);
}

std::string Utf8FromUtf16(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate followed by a low one forms a single code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // The lead byte carries the top bits and each following byte six more: U+00E9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The quotes keep a resource named 10 apart from the identifier 10.
std::string KeyText(const ResourceKey& key) {
  return key.isName ? "\"" + Utf8FromUtf16(key.name) + "\"" : std::to_string(key.id);
}

std::string TypeText(const ResourceKey& type) {
  if (!type.isName) {
    switch (type.id) {
      case 1:
        return "RT_CURSOR";
      case 2:
        return "RT_BITMAP";
      case kRtIcon:
        return "RT_ICON";
      case 4:
        return "RT_MENU";
      case 5:
        return "RT_DIALOG";
      case kRtString:
        return "RT_STRING";
      case 7:
        return "RT_FONTDIR";
      case 8:
        return "RT_FONT";
      case 9:
        return "RT_ACCELERATOR";
      case kRtRcdata:
        return "RT_RCDATA";
      case 11:
        return "RT_MESSAGETABLE";
      case 12:
        return "RT_GROUP_CURSOR";
      case kRtGroupIcon:
        return "RT_GROUP_ICON";
      case kRtVersion:
        return "RT_VERSION";
      case kRtManifest:
        return "RT_MANIFEST";
    }
  }
  // Reached by named types and by identifiers without a case above.
  return KeyText(type);
}

}  // namespace exestub::tool
