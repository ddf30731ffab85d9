// The headers of a PE image file read from its bytes: the COFF file header, the optional header's
// fields the tools need, its data directories and the section table. Every read is checked against
// the length first; nothing is cast over the bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exestub/base/byte_order.h"

namespace exestub::tool {

// The bootstrap's field access and range check, named in this namespace too, so that code which
// takes the tools' names with `using namespace exestub::tool` finds them.
using exestub::RangeFits;
using exestub::ReadLe16;
using exestub::ReadLe32;
using exestub::ReadLe64;
using exestub::WriteLe32;

constexpr uint16_t kPe32Magic = 0x10B;
constexpr size_t kSectionHeaderSize = 40;  // IMAGE_SECTION_HEADER, one per section
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kResourceDirectoryIndex = 2;     // IMAGE_DIRECTORY_ENTRY_RESOURCE
constexpr uint32_t kCertificateDirectoryIndex = 4;  // IMAGE_DIRECTORY_ENTRY_SECURITY

struct PeDataDirectory {
  uint32_t virtualAddress = 0;  // a file offset for the certificate table, an RVA for the others
  uint32_t size = 0;
};

struct PeSection {
  std::string name;  // the 8-byte name without its NUL padding
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t sizeOfRawData = 0;
  uint32_t pointerToRawData = 0;
  uint32_t characteristics = 0;
};

struct PeImage {
  uint32_t peOffset = 0;  // e_lfanew: the file offset of the "PE\0\0" signature
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t optionalMagic = 0;  // kPe32Magic or kPe32PlusMagic
  uint16_t subsystem = 0;
  size_t checksumOffset = 0;       // file offset of the optional header's CheckSum field
  uint32_t checksum = 0;           // the CheckSum as stored
  uint32_t sizeOfHeaders = 0;      // the headers and section table, rounded up to FileAlignment
  size_t dataDirectoryOffset = 0;  // file offset of data directory entry 0
  std::vector<PeDataDirectory> dataDirectories;  // NumberOfRvaAndSizes entries, at most 16
  std::vector<PeSection> sections;
};

// Reads the headers of the PE image in the `length` bytes at `view`. Returns true and fills
// `*image`; returns false with a one-line reason in `*error` when the bytes are no PE image (no
// "MZ", no "PE\0\0", an optional header or section table reaching past the end, an unknown optional
// header magic); `*image` is then unspecified.
[[nodiscard]] bool ParsePeImage(const uint8_t* view, size_t length, PeImage* image,
                                std::string* error);

// The data directory entry `index`, or an empty one when the image has fewer entries.
[[nodiscard]] PeDataDirectory DataDirectory(const PeImage& image, uint32_t index);

// The part of the file the loader maps for `section`: `size` bytes from `fileStart`, at the
// section's virtual address. The raw data by whole 512-byte sectors (PointerToRawData rounded down,
// SizeOfRawData rounded up), at most the section's pages in memory (its virtual size, or its raw
// size when that is 0, rounded up to 4096).
struct SectionFileView {
  uint64_t fileStart = 0;
  uint64_t size = 0;
};
[[nodiscard]] SectionFileView LoaderFileView(const PeSection& section);

// Finds the file offset of the `size` bytes at `rva` as the loader maps them. True only when they
// lie wholly inside one section's LoaderFileView and inside the file's `length`; `*offset` is left
// untouched otherwise.
[[nodiscard]] bool RvaToFileOffset(const PeImage& image, size_t length, uint32_t rva, uint32_t size,
                                   size_t* offset);

}  // namespace exestub::tool
