// Builds the bytes of small PE images for tests: a minimal PE32 header block,
// an optional certificate table with a signature blob of a chosen DER form and
// length, and a tag block at a chosen offset. Offsets are written out here, not
// taken from the code under test.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace exestub::test {

using Bytes = std::vector<uint8_t>;

// e_lfanew of every image built here, and the fields behind it (PE32 layout).
constexpr uint32_t kFixturePeOffset = 0x80;
constexpr uint32_t kFixtureChecksumField = kFixturePeOffset + 88;
constexpr uint32_t kFixtureCertificateDirectory = kFixturePeOffset + 152;
// "PE\0\0", the 20-byte file header and a 224-byte PE32 optional header with 16
// directories.
constexpr uint32_t kFixtureHeaderEnd = kFixturePeOffset + 4 + 20 + 224;

inline void PutLe16(Bytes* bytes, size_t offset, uint16_t value) {
  if (bytes->size() < offset + 2) bytes->resize(offset + 2);
  (*bytes)[offset] = static_cast<uint8_t>(value);
  (*bytes)[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLe32(Bytes* bytes, size_t offset, uint32_t value) {
  PutLe16(bytes, offset, static_cast<uint16_t>(value));
  PutLe16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

inline uint32_t GetLe32(const Bytes& bytes, size_t offset) {
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
         (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// A header-only PE32 image of kFixtureHeaderEnd bytes, no sections, `checksum`
// in its CheckSum.
inline Bytes MinimalPeImage(uint32_t checksum = 0) {
  Bytes image(kFixtureHeaderEnd, 0);
  image[0] = 'M';
  image[1] = 'Z';
  PutLe32(&image, 60, kFixturePeOffset);
  image[kFixturePeOffset] = 'P';
  image[kFixturePeOffset + 1] = 'E';
  PutLe16(&image, kFixturePeOffset + 4, 0x014C);    // i386
  PutLe16(&image, kFixturePeOffset + 20, 224);      // SizeOfOptionalHeader
  PutLe16(&image, kFixturePeOffset + 24, 0x010B);   // PE32 magic
  PutLe32(&image, kFixturePeOffset + 24 + 92, 16);  // NumberOfRvaAndSizes
  PutLe32(&image, kFixtureChecksumField, checksum);
  return image;
}

// Appends a certificate table, 8-byte aligned, at the end of `image`: a
// WIN_CERTIFICATE header (dwLength, revision 0x0200, type 2) and a blob `der0
// der1`, L big-endian, L filler bytes; pads the file with zeros to a multiple
// of 8 from C, and points directory entry 4 at it (C, the padded size). Returns
// C. The blob ends at C + 12 + L.
inline uint32_t AppendCertificateTable(Bytes* image, uint16_t blobLength, uint8_t der0 = 0x30,
                                       uint8_t der1 = 0x82) {
  image->resize((image->size() + 7) & ~size_t{7}, 0);
  const uint32_t table = static_cast<uint32_t>(image->size());
  const uint32_t entryLength = 12u + blobLength;
  PutLe32(image, table, entryLength);
  PutLe16(image, table + 4, 0x0200);
  PutLe16(image, table + 6, 2);
  image->push_back(der0);
  image->push_back(der1);
  image->push_back(static_cast<uint8_t>(blobLength >> 8));
  image->push_back(static_cast<uint8_t>(blobLength));
  image->insert(image->end(), blobLength, 0xAA);
  const uint32_t tableSize = (entryLength + 7) & ~7u;
  image->resize(table + tableSize, 0);
  PutLe32(image, kFixtureCertificateDirectory, table);
  PutLe32(image, kFixtureCertificateDirectory + 4, tableSize);
  return table;
}

// Writes a tag block at file offset `offset`: `magic`, N = text.size()
// big-endian, the text; the file grows with zeros as needed and ends at the
// text's last byte when it grew. The certificate sizes are left as they are.
inline void PutTagBlock(Bytes* image, size_t offset, std::string_view text,
                        std::string_view magic = "Bact") {
  const size_t end = offset + 6 + text.size();
  if (image->size() < end) image->resize(end, 0);
  for (size_t i = 0; i < 4; ++i) (*image)[offset + i] = static_cast<uint8_t>(magic[i]);
  (*image)[offset + 4] = static_cast<uint8_t>(text.size() >> 8);
  (*image)[offset + 5] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) (*image)[offset + 6 + i] = static_cast<uint8_t>(text[i]);
}

// A signed-looking image whose blob has L = 256 and whose tag block holds
// `text` at C + 272, the file ending at the text's last byte.
inline Bytes TaggedPeImage(std::string_view text) {
  Bytes image = MinimalPeImage();
  const uint32_t table = AppendCertificateTable(&image, 256);
  PutTagBlock(&image, table + 272, text);
  return image;
}

}  // namespace exestub::test
