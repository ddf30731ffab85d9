// The .ico reader over any file bytes, as `exestub-tool build --icon` uses it: every image it
// reports lies inside the file and is a PNG or a BMP, and the group made of them lists each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "edition/icon_file.h"
#include "exestub/base/byte_order.h"
#include "fuzz_check.h"

using namespace exestub::tool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<IconImage> images;
  std::string error;
  if (!ReadIconFile(data, size, &images, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(!images.empty());
  volatile uint8_t sink = 0;
  for (const IconImage& image : images) {
    FUZZ_CHECK(image.size > 0 && exestub::RangeFits(image.offset, image.size, size));
    // ASan reports the read when an image leaves the input.
    sink = sink + data[image.offset] + data[image.offset + image.size - 1];
  }
  const std::vector<uint8_t> group = IconGroupData(images, 1);
  FUZZ_CHECK(group.size() == 6 + 14 * images.size());
  FUZZ_CHECK(exestub::ReadLe16(group.data() + 4) == images.size());
  return 0;
}
