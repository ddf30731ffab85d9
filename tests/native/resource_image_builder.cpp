/*
 * Assembles small PE32 images in memory, along with the certificate, payload record and string
 * block bytes that tests put into them. Resources are first sorted into nested maps by type, name
 * and language; DirectoryWriter then turns those maps into the .rsrc contents, sizing the regions
 * in one pass and filling them in a second. BuildResourceImage puts headers, sections and an
 * optional certificate around that and stores the checksum at the end. The Put helpers write
 * little-endian values without a bounds check, so a buffer must have its full size before they
 * run.
 */
#include "resource_image_builder.h"

#include <algorithm>
#include <map>

#include "pe/pe_checksum.h"

namespace exestub::test {
namespace {

using tool::ResourceKey;

constexpr uint32_t kPeOffset = 0x40;
constexpr uint32_t kOptionalOffset = kPeOffset + 24;
constexpr uint32_t kOptionalSize = 224;
// The section headers begin at 0x138. Three of them at 40 bytes each end at 0x1B0, inside the
// 0x200 bytes kept for the headers.
constexpr uint32_t kSectionTable = kOptionalOffset + kOptionalSize;
constexpr uint32_t kHeadersSize = 0x200;
constexpr uint32_t kTextRva = 0x1000;
constexpr uint32_t kRsrcRva = 0x2000;
constexpr uint32_t kFileAlignment = 0x200;

// Stores the low 16 bits and drops the rest, so a count passed here must not exceed 65535.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = uint8_t(value);
  out[at + 1] = uint8_t(value >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(value >> (8 * i));
}
// Rounds by integer division, so the alignment need not be a power of two but must not be zero.
// With alignment 8, 13 becomes 16 and 0 stays 0.
size_t AlignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The linker's order: names (by their code units) before identifiers
// (ascending).
struct KeyLess {
  bool operator()(const ResourceKey& a, const ResourceKey& b) const {
    // Past this line both keys are of the same kind, and just the field for that kind is compared;
    // the other one never makes two map keys differ.
    if (a.isName != b.isName) return a.isName;
    return a.isName ? a.name < b.name : a.id < b.id;
  }
};

using LanguageMap = std::map<uint16_t, const FixtureResource*>;
using NameMap = std::map<ResourceKey, LanguageMap, KeyLess>;
using TypeMap = std::map<ResourceKey, NameMap, KeyLess>;

// Lays out the directory: tables first, then the name strings, the data entries
// and the data.
class DirectoryWriter {
 public:
  // Keeps a reference to the maps, which themselves point at the caller's resources, so both must
  // outlive the writer.
  explicit DirectoryWriter(const TypeMap& types) : types_(types) {}

  // The sizing pass fixes where each region's cursor starts, and the filling pass moves the
  // cursors through the same maps in the same order. Whatever one pass counts the other must
  // write, or the regions run into each other.
  std::vector<uint8_t> Write() {
    size_t tables = Table(types_.size());
    for (const auto& [type, names] : types_) {
      tables += Table(names.size());
      for (const auto& [name, languages] : names) tables += Table(languages.size());
    }
    stringCursor_ = tables;
    size_t strings = 0;
    size_t dataEntries = 0;
    for (const auto& [type, names] : types_) {
      strings += StringSize(type);
      for (const auto& [name, languages] : names) {
        strings += StringSize(name);
        dataEntries += languages.size();
      }
    }
    // Strings take a multiple of 2 bytes, so the data entries after them have to be brought back
    // to a multiple of 4.
    entryCursor_ = AlignUp(tables + strings, 4);
    // The five resources of EditionResources have 248 bytes of tables and no strings; their
    // entries take 80 bytes, so the data starts at 328.
    dataCursor_ = AlignUp(entryCursor_ + 16 * dataEntries, 8);
    size_t dataSize = 0;
    for (const auto& [type, names] : types_) {
      for (const auto& [name, languages] : names) {
        for (const auto& [language, resource] : languages) {
          // Counted from a start that is itself a multiple of 8, so the padding here matches what
          // DataEntry adds to the absolute cursor.
          dataSize = AlignUp(dataSize, 8) + resource->data.size();
        }
      }
    }
    out_.assign(dataCursor_ + dataSize, 0);
    tableCursor_ = 0;

    const size_t root = Allocate(types_);
    size_t slot = root + 16;
    for (const auto& [type, names] : types_) {
      const size_t nameTable = Allocate(names);
      // The high bit says that the target is another table, not a data entry. Offsets in the
      // tables count from the start of the section.
      Entry(slot, type, 0x80000000u | uint32_t(nameTable));
      slot += 8;
      size_t nameSlot = nameTable + 16;
      for (const auto& [name, languages] : names) {
        const size_t languageTable = Allocate(languages);
        Entry(nameSlot, name, 0x80000000u | uint32_t(languageTable));
        nameSlot += 8;
        size_t languageSlot = languageTable + 16;
        for (const auto& [language, resource] : languages) {
          // The language level is the last one, so its target has no high bit and leads to a data
          // entry.
          Entry(languageSlot, Id(language), uint32_t(DataEntry(*resource)));
          languageSlot += 8;
        }
      }
    }
    return out_;
  }

 private:
  static size_t Table(size_t count) { return 16 + 8 * count; }
  static size_t StringSize(const ResourceKey& key) {
    return key.isName ? 2 + 2 * key.name.size() : 0;
  }

  // The two overloads let Allocate serve all three levels: language keys are plain numbers, so
  // those tables count no named entries.
  static bool IsName(const ResourceKey& key) { return key.isName; }
  static bool IsName(uint16_t) { return false; }

  // Places the next table and writes its header's counts of named and numbered
  // entries.
  template <typename Map>
  size_t Allocate(const Map& map) {
    const size_t at = tableCursor_;
    // The whole table is reserved before its children are placed, so the caller can fill its
    // entries while further tables are allocated behind it.
    tableCursor_ += Table(map.size());
    uint32_t named = 0;
    for (const auto& item : map) named += IsName(item.first) ? 1 : 0;
    Put16(out_, at + 12, named);
    Put16(out_, at + 14, uint32_t(map.size()) - named);
    return at;
  }

  // A name is written to the string region as its entry is made: a 16-bit count of code units,
  // then the units, with no terminator. A name used under two types is stored twice, just as Write
  // counted it.
  void Entry(size_t at, const ResourceKey& key, uint32_t target) {
    if (key.isName) {
      Put32(out_, at, 0x80000000u | uint32_t(stringCursor_));
      Put16(out_, stringCursor_, uint32_t(key.name.size()));
      for (size_t i = 0; i < key.name.size(); ++i)
        Put16(out_, stringCursor_ + 2 + 2 * i, key.name[i]);
      stringCursor_ += StringSize(key);
    } else {
      Put32(out_, at, key.id);
    }
    Put32(out_, at + 4, target);
  }

  size_t DataEntry(const FixtureResource& resource) {
    dataCursor_ = AlignUp(dataCursor_, 8);
    const size_t entry = entryCursor_;
    // Unlike the offsets in the tables, this is an address in the loaded image, so the contents
    // are valid only for a section at kRsrcRva.
    Put32(out_, entry, uint32_t(kRsrcRva + dataCursor_));
    Put32(out_, entry + 4, uint32_t(resource.data.size()));
    Put32(out_, entry + 8, resource.codePage);
    std::copy(resource.data.begin(), resource.data.end(), out_.begin() + dataCursor_);
    dataCursor_ += resource.data.size();
    entryCursor_ += 16;
    return entry;
  }

  const TypeMap& types_;
  std::vector<uint8_t> out_;
  size_t tableCursor_ = 0;
  size_t stringCursor_ = 0;
  size_t entryCursor_ = 0;
  size_t dataCursor_ = 0;
};

}  // namespace

ResourceKey Id(uint16_t id) {
  ResourceKey key;
  key.id = id;
  return key;
}

ResourceKey Named(const std::u16string& name) {
  ResourceKey key;
  key.isName = true;
  key.name = name;
  return key;
}

FixtureImage BuildResourceImage(const std::vector<FixtureResource>& resources,
                                const std::vector<uint8_t>& certificate,
                                const FixtureLayout& layout) {
  TypeMap types;
  for (const FixtureResource& resource : resources) {
    // When type, name and language all repeat, the later resource replaces the earlier one.
    types[resource.type][resource.name][resource.language] = &resource;
  }
  const std::vector<uint8_t> directory =
      resources.empty() ? std::vector<uint8_t>() : DirectoryWriter(types).Write();

  FixtureImage image;
  const size_t rsrcRaw = AlignUp(directory.size(), kFileAlignment);
  const size_t rsrcOffset = layout.resourceOffset;
  const size_t relocOffset = rsrcOffset + rsrcRaw;
  // The added 1 reserves a page even for an empty directory. A directory of 1 to 0xFFF bytes also
  // puts the next address at 0x3000.
  const uint32_t relocRva = kRsrcRva + uint32_t(AlignUp(directory.size() + 1, 0x1000));
  const uint32_t sectionCount = layout.relocSection ? 3 : 2;
  size_t length = layout.relocSection ? relocOffset + kFileAlignment : relocOffset;
  if (!certificate.empty()) {
    image.certificateOffset = AlignUp(length, 8);
    length = image.certificateOffset + certificate.size();
  }
  std::vector<uint8_t>& out = image.bytes;
  out.assign(length, 0);
  out[0] = 'M';
  out[1] = 'Z';
  Put32(out, 60, kPeOffset);
  out[kPeOffset] = 'P';
  out[kPeOffset + 1] = 'E';
  Put16(out, kPeOffset + 4, 0x14C);  // i386
  Put16(out, kPeOffset + 6, sectionCount);
  Put16(out, kPeOffset + 20, kOptionalSize);
  Put16(out, kPeOffset + 22, 0x102);  // executable, 32-bit
  Put16(out, kOptionalOffset, 0x10B);
  Put32(out, kOptionalOffset + 16, kTextRva);  // entry point
  Put32(out, kOptionalOffset + 28, 0x400000);  // image base
  Put32(out, kOptionalOffset + 32, 0x1000);    // section alignment
  Put32(out, kOptionalOffset + 36, kFileAlignment);
  Put32(out, kOptionalOffset + 56, relocRva + (layout.relocSection ? 0x1000 : 0));
  Put32(out, kOptionalOffset + 60, kHeadersSize);
  Put16(out, kOptionalOffset + 68, 2);  // GUI
  Put32(out, kOptionalOffset + 92, 16);
  // Sixteen directories of 8 bytes behind the first 96 bytes make up the 224 of kOptionalSize.
  const size_t directories = kOptionalOffset + 96;
  if (!resources.empty()) {
    Put32(out, directories + 8 * 2, kRsrcRva);
    Put32(out, directories + 8 * 2 + 4, uint32_t(directory.size()));
  }
  if (!certificate.empty()) {
    // The certificate directory holds a file offset where the other directories hold an RVA,
    // because certificates are not mapped into memory.
    Put32(out, directories + 8 * 4, uint32_t(image.certificateOffset));
    Put32(out, directories + 8 * 4 + 4, uint32_t(certificate.size()));
    std::copy(certificate.begin(), certificate.end(), out.begin() + image.certificateOffset);
  }

  const char* names[3] = {".text", ".rsrc", ".reloc"};
  const uint32_t rvas[3] = {kTextRva, kRsrcRva, relocRva};
  const uint32_t virtualSizes[3] = {0x10, uint32_t(directory.size()), kFileAlignment};
  const uint32_t rawSizes[3] = {kFileAlignment, uint32_t(rsrcRaw), kFileAlignment};
  const uint32_t offsets[3] = {kHeadersSize, uint32_t(rsrcOffset), uint32_t(relocOffset)};
  const uint32_t flags[3] = {0x60000020u, 0x40000040u, 0x42000040u};
  // Without resources the .rsrc header is still written, with sizes of 0, while its data directory
  // stays zero.
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const size_t header = kSectionTable + 40 * i;
    for (size_t c = 0; names[i][c] != 0; ++c) out[header + c] = uint8_t(names[i][c]);
    Put32(out, header + 8, virtualSizes[i]);
    Put32(out, header + 12, rvas[i]);
    Put32(out, header + 16, rawSizes[i]);
    Put32(out, header + 20, offsets[i]);
    Put32(out, header + 36, flags[i]);
  }
  std::copy(directory.begin(), directory.end(), out.begin() + rsrcOffset);
  if (layout.relocSection) {
    // The cast wraps the pattern: byte 95 is 0xFF, byte 96 is 0x00, and it repeats every 256
    // bytes.
    for (size_t i = 0; i < kFileAlignment; ++i) out[relocOffset + i] = uint8_t(0xA0 + i);
  }

  image.resourceOffset = rsrcOffset;
  image.checksumOffset = kOptionalOffset + 64;
  image.sectionTableOffset = kSectionTable;
  // Computed last because it depends on the bytes written above; the field itself is still zero
  // here.
  Put32(out, image.checksumOffset,
        tool::ComputePeChecksum(out.data(), out.size(), image.checksumOffset));
  return image;
}

std::vector<uint8_t> CertificateEntry(uint16_t contentLength, const std::vector<uint8_t>& behind) {
  // The 12 bytes are the 8-byte entry header and the 4-byte DER header. For 40 bytes of content
  // the blob ends at 52 and the entry is padded to 56, the length stored before `behind` is
  // appended.
  const size_t blobEnd = 12 + size_t{contentLength};
  std::vector<uint8_t> entry(AlignUp(blobEnd, 8), 0);
  Put32(entry, 0, uint32_t(entry.size()));
  Put16(entry, 4, 0x200);
  Put16(entry, 6, 2);
  entry[8] = 0x30;
  entry[9] = 0x82;
  // DER lengths are big-endian, unlike the fields above.
  entry[10] = uint8_t(contentLength >> 8);
  entry[11] = uint8_t(contentLength);
  entry.insert(entry.end(), behind.begin(), behind.end());
  return entry;
}

std::vector<uint8_t> PayloadRecordBytes(const std::string& name, const std::string& data,
                                        uint64_t fileTime, uint32_t version, uint16_t flags) {
  // The header stores the data size before the name length, but the name's bytes come before the
  // data. The name length has 16 bits, so a name must stay below 65536 bytes.
  std::vector<uint8_t> out(24, 0);
  out[0] = 'b';
  out[1] = 'R';
  out[2] = 'E';
  out[3] = 'S';
  Put32(out, 4, version);
  Put16(out, 8, flags);
  Put32(out, 10, uint32_t(fileTime));
  Put32(out, 14, uint32_t(fileTime >> 32));
  Put32(out, 18, uint32_t(data.size()));
  Put16(out, 22, uint32_t(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> StringBlock(const std::vector<std::pair<int, std::u16string>>& strings) {
  std::vector<uint8_t> out;
  // Each entry is written even when empty, so a block without strings is 32 bytes of zero counts.
  // Indexes outside 0 to 15 are ignored, and the last of several equal indexes wins.
  for (int entry = 0; entry < 16; ++entry) {
    std::u16string text;
    for (const auto& [index, value] : strings) {
      if (index == entry) text = value;
    }
    out.push_back(uint8_t(text.size()));
    out.push_back(uint8_t(text.size() >> 8));
    for (const char16_t unit : text) {
      out.push_back(uint8_t(unit));
      out.push_back(uint8_t(unit >> 8));
    }
  }
  return out;
}

std::vector<FixtureResource> EditionResources() {
  // 2023-11-14 22:13:20 UTC.
  constexpr uint64_t kFileTime = 133444736000000000ull;
  auto record = [](const std::string& name, const std::string& data) {
    return PayloadRecordBytes(name, data, kFileTime);
  };
  // Block n holds the strings from (n - 1) * 16, so entries 2 and 3 of block 459 are strings 7330
  // and 7331.
  return {
      {Id(10), Id(1000), 0, record("BrelixUpdater.exe", "MZ updater"), 1252},
      {Id(10), Id(1001), 0, record("page.html", "<html></html>"), 1252},
      {Id(10), Id(1002), 0, record("empty.gif", ""), 1252},
      {Id(6), Id(459), 0, StringBlock({{2, u"Caption"}, {3, u"Message 0x%1!x!"}}), 0},
      {Id(14), Id(25491), 0, {0, 0, 1, 0, 0, 0}, 0},
  };
}

}  // namespace exestub::test
