// An .ico file read from its bytes, for an edition's application icon: the file's directory and
// its images, each a PNG or a BMP (a BITMAPINFOHEADER and its bits), as RT_ICON resources and the
// RT_GROUP_ICON that lists them. Every offset is checked against the length before it is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exestub::tool {

struct IconImage {
  // The directory entry's fields, passed on to the group as they are (0 stands for 256 pixels).
  uint8_t width = 0;
  uint8_t height = 0;
  uint8_t colorCount = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  size_t offset = 0;  // the image's bytes in the file
  uint32_t size = 0;
};

// Reads the .ico file of `length` bytes at `view` into `*images`, in the file's order. False with
// a one-line reason in `*error` when it is no icon file (reserved word not 0, type not 1, no
// images), an entry or an image lies outside the file, or an image is neither a PNG nor a BMP with
// a 40-byte BITMAPINFOHEADER.
[[nodiscard]] bool ReadIconFile(const uint8_t* view, size_t length, std::vector<IconImage>* images,
                                std::string* error);

// The RT_GROUP_ICON data for `images` as RT_ICON firstId, firstId + 1, ...
[[nodiscard]] std::vector<uint8_t> IconGroupData(const std::vector<IconImage>& images,
                                                 uint16_t firstId);

}  // namespace exestub::tool
