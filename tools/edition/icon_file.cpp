/*
 * Checks an .ico file's directory and images against the file's length, and builds the icon group
 * resource from the result. The pixel data is not copied: an image carries its offset into the
 * caller's bytes, which must stay available until the images are written. Order ties the two
 * halves together, since image i of the list gets the identifier firstId + i in the group.
 */
#include "edition/icon_file.h"

#include <cstring>

#include "exestub/base/byte_order.h"

namespace exestub::tool {
namespace {

constexpr size_t kDirectorySize = 6;        // ICONDIR: reserved, type, count
constexpr size_t kEntrySize = 16;           // ICONDIRENTRY
// The first 12 bytes match the .ico entry; the 2-byte identifier then replaces its 4-byte file
// offset.
constexpr size_t kGroupEntrySize = 14;      // GRPICONDIRENTRY: the entry with a 16-bit id
constexpr uint32_t kBitmapHeaderSize = 40;  // BITMAPINFOHEADER
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool Refuse(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

}  // namespace

bool ReadIconFile(const uint8_t* view, size_t length, std::vector<IconImage>* images,
                  std::string* error) {
  images->clear();
  if (length < kDirectorySize) return Refuse(error, "no icon file: shorter than its header");
  if (ReadLe16(view) != 0 || ReadLe16(view + 2) != 1) {
    return Refuse(error, "no icon file: its header is not that of an .ico");
  }
  const uint16_t count = ReadLe16(view + 4);
  if (count == 0) return Refuse(error, "the icon file holds no images");
  // The whole directory is checked once, so the loop can read its entries unchecked. Two images,
  // for example, need 6 + 2 * 16 = 38 bytes.
  if (!RangeFits(kDirectorySize, uint64_t{count} * kEntrySize, length)) {
    return Refuse(error, "the icon file's directory reaches past its end");
  }
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* entry = view + kDirectorySize + size_t{i} * kEntrySize;
    IconImage image;
    image.width = entry[0];
    image.height = entry[1];
    image.colorCount = entry[2];
    image.planes = ReadLe16(entry + 4);
    image.bitCount = ReadLe16(entry + 6);
    image.size = ReadLe32(entry + 8);
    const uint32_t offset = ReadLe32(entry + 12);
    const std::string which = "icon image " + std::to_string(i + 1);
    if (image.size == 0) return Refuse(error, which + " is empty");
    // Has to pass before the signature tests below read the image's bytes.
    if (!RangeFits(offset, image.size, length)) {
      return Refuse(error, which + " reaches past the end of the file");
    }
    image.offset = offset;
    const uint8_t* bytes = view + offset;
    const bool png =
        image.size >= sizeof kPngSignature && std::memcmp(bytes, kPngSignature, 8) == 0;
    const bool bmp = image.size >= kBitmapHeaderSize && ReadLe32(bytes) == kBitmapHeaderSize;
    // A refusal here leaves the images already accepted in the list, so callers must go by the
    // return value.
    if (!png && !bmp) return Refuse(error, which + " is neither a PNG nor a BMP");
    images->push_back(image);
  }
  return true;
}

std::vector<uint8_t> IconGroupData(const std::vector<IconImage>& images, uint16_t firstId) {
  // Zero filling supplies the reserved word and each entry's reserved byte 3, which are not
  // written below.
  std::vector<uint8_t> out(kDirectorySize + kGroupEntrySize * images.size(), 0);
  WriteLe16(out.data() + 2, 1);
  WriteLe16(out.data() + 4, static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    uint8_t* entry = out.data() + kDirectorySize + kGroupEntrySize * i;
    entry[0] = image.width;
    entry[1] = image.height;
    entry[2] = image.colorCount;
    WriteLe16(entry + 4, image.planes);
    WriteLe16(entry + 6, image.bitCount);
    WriteLe32(entry + 8, image.size);
    // The RT_ICON resources must be numbered from the same firstId in the same order, and the last
    // identifier must fit 16 bits.
    WriteLe16(entry + 12, static_cast<uint16_t>(firstId + i));
  }
  return out;
}

}  // namespace exestub::tool
