/*
 * Builds a two-image .ico in memory, reads it with ReadIconFile and turns the result into group
 * data with IconGroupData. The accepting test checks sizes, offsets and ids at positions worked
 * out by hand. The refusing one builds the same file afresh for each case, damages it and looks
 * for the expected words in the error.
 */
#include "edition/icon_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "exestub/base/byte_order.h"

namespace exestub::tool {
namespace {

// An .ico holding a 16x16 BMP image (a 40-byte header and 8 bytes) and a PNG one (the signature
// and 4 bytes), in that order.
std::vector<uint8_t> TwoImageIcon() {
  // A 6-byte header and two 16-byte entries, 38 bytes; the images are appended behind them.
  std::vector<uint8_t> file(6 + 2 * 16, 0);
  WriteLe16(&file[2], 1);
  WriteLe16(&file[4], 2);
  std::vector<uint8_t> bmp(48, 0);
  WriteLe32(bmp.data(), 40);
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 4};
  const std::vector<uint8_t>* images[] = {&bmp, &png};
  for (int i = 0; i < 2; ++i) {
    // Taken anew on each turn and not used after the insert below, which may reallocate the
    // vector.
    uint8_t* entry = &file[6 + 16 * i];
    entry[0] = entry[1] = i == 0 ? 16 : 0;  // 0: 256 pixels
    WriteLe16(entry + 4, 1);
    WriteLe16(entry + 6, 32);
    WriteLe32(entry + 8, static_cast<uint32_t>(images[i]->size()));
    // The file's current size is where the image about to be appended starts: 38 for the BMP, 38 +
    // 48 = 86 for the PNG.
    WriteLe32(entry + 12, static_cast<uint32_t>(file.size()));
    file.insert(file.end(), images[i]->begin(), images[i]->end());
  }
  return file;
}

TEST(ReadIconFile, ReadsBmpAndPngImagesIntoTheGroup) {
  const std::vector<uint8_t> file = TwoImageIcon();
  std::vector<IconImage> images;
  std::string error;
  ASSERT_TRUE(ReadIconFile(file.data(), file.size(), &images, &error)) << error;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].size, 48u);
  EXPECT_EQ(images[1].offset, 6u + 32 + 48);
  EXPECT_EQ(images[1].width, 0);

  // GRPICONDIR: the ICONDIR fields, then 14-byte entries naming RT_ICON 1 and 2.
  const std::vector<uint8_t> group = IconGroupData(images, 1);
  // Entries shrink from 16 bytes to 14 because the 4-byte file offset gives way to a 2-byte
  // resource id.
  ASSERT_EQ(group.size(), 6u + 2 * 14);
  EXPECT_EQ(ReadLe16(&group[4]), 2);
  EXPECT_EQ(group[6], 16);
  EXPECT_EQ(ReadLe16(&group[6 + 6]), 32);   // bit count
  EXPECT_EQ(ReadLe32(&group[6 + 8]), 48u);  // bytes in the image
  EXPECT_EQ(ReadLe16(&group[6 + 12]), 1);   // its RT_ICON id
  EXPECT_EQ(ReadLe16(&group[20 + 12]), 2);
}

TEST(ReadIconFile, RefusesWhatIsNoIconOrReachesPastTheFile) {
  using File = std::vector<uint8_t>;
  struct Case {
    const char* reason;
    std::function<void(File&)> change;
  };
  // The intact file has 98 bytes. A count of 60 would need 6 + 60 * 16 = 966 for the directory
  // alone; dropping the last byte cuts into the PNG, the image stored last.
  const Case cases[] = {
      {"shorter than its header", [](File& f) { f.resize(5); }},
      {"not that of an .ico", [](File& f) { f[2] = 2; }},  // a cursor file
      {"not that of an .ico", [](File& f) { f[0] = 1; }},
      {"holds no images", [](File& f) { WriteLe16(&f[4], 0); }},
      {"directory reaches past its end", [](File& f) { WriteLe16(&f[4], 60); }},
      {"icon image 1 is empty", [](File& f) { WriteLe32(&f[6 + 8], 0); }},
      {"icon image 2 reaches past the end", [](File& f) { f.pop_back(); }},
      {"icon image 2 reaches past the end",
       [](File& f) { WriteLe32(&f[22 + 12], 0xFFFFFFF0u); }},  // offset + size wraps in 32 bits
      {"icon image 1 is neither a PNG nor a BMP", [](File& f) { f[6 + 32] = 41; }},
      {"icon image 2 is neither a PNG nor a BMP", [](File& f) { f[6 + 32 + 48 + 1] = 'p'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    File file = TwoImageIcon();
    c.change(file);
    std::vector<IconImage> images;
    std::string error;
    EXPECT_FALSE(ReadIconFile(file.data(), file.size(), &images, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace exestub::tool
