// Builds small PE32 images in memory for the tools' tests: headers, a .text
// section and a .rsrc section holding the given resources, laid out as the
// linker lays them out, optionally with a certificate table appended.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pe/resource_directory.h"

namespace exestub::test {

struct FixtureResource {
  tool::ResourceKey type;
  tool::ResourceKey name;
  uint16_t language = 0;
  std::vector<uint8_t> data;
  uint32_t codePage = 0;
};

// Keys for the fixtures: an identifier, or a name.
tool::ResourceKey Id(uint16_t id);
tool::ResourceKey Named(const std::u16string& name);

struct FixtureImage {
  std::vector<uint8_t> bytes;
  size_t resourceOffset = 0;  // file offset of the resource directory (its root table)
  size_t checksumOffset = 0;
  size_t certificateOffset = 0;  // file offset of the certificate table, 0 when there is none
  size_t sectionTableOffset = 0;
};

// Where the builder puts the sections in the file: the .rsrc section's raw data
// at `resourceOffset` (a multiple of 512, at least 0x400: the headers and .text
// come first, zeros fill any gap), and, when `relocSection`, a 512-byte .reloc
// section of the bytes 0xA0, 0xA1, ... behind it, as a linker places it.
struct FixtureLayout {
  size_t resourceOffset = 0x400;
  bool relocSection = false;
};

// The image holding `resources` (sorted into the directory the way a linker
// sorts them: names before identifiers at every level) and, when `certificate`
// is not empty, those bytes as its certificate table, placed at the file's end
// on an 8-byte boundary. The stored CheckSum is the computed one.
FixtureImage BuildResourceImage(const std::vector<FixtureResource>& resources,
                                const std::vector<uint8_t>& certificate = {},
                                const FixtureLayout& layout = {});

// A WIN_CERTIFICATE entry (revision 0x200, PKCS#7) whose blob is a DER SEQUENCE
// with a two-byte length and `contentLength` zero bytes of content, followed by
// `behind` (a tag block, padding). dwLength covers the blob only, rounded up to
// 8 bytes.
std::vector<uint8_t> CertificateEntry(uint16_t contentLength,
                                      const std::vector<uint8_t>& behind = {});

// A payload record: the 24-byte header and `name` and `data`, with version 1
// and flags 0 unless told otherwise.
std::vector<uint8_t> PayloadRecordBytes(const std::string& name, const std::string& data,
                                        uint64_t fileTime = 0, uint32_t version = 1,
                                        uint16_t flags = 0);

// A string table block of 16 counted UTF-16 strings: `strings[i]` at entry i, the rest empty.
std::vector<uint8_t> StringBlock(const std::vector<std::pair<int, std::u16string>>& strings);

// The resources of a small valid edition: records 1000 ("BrelixUpdater.exe"), 1001 ("page.html")
// and 1002 ("empty.gif", no data), in language 0 with code page 1252, string block 459 with
// strings 7330 and 7331, and an icon group.
std::vector<FixtureResource> EditionResources();

}  // namespace exestub::test
