// Writing a PE image's resource section: the directory of its three levels (type, name, language)
// and its data entries, over resources with integer identifiers, and the headers that make a new
// section of it the image's last.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exestub::tool {

// One resource to place: its keys, the code page of its data entry and the size of its data.
struct ResourceItem {
  uint16_t type = 0;
  uint16_t name = 0;
  uint16_t language = 0;
  uint32_t codePage = 0;
  uint32_t size = 0;
};

struct ResourceSectionLayout {
  // The section's first bytes: the directory tables and the data entries, whose OffsetToData
  // already hold the RVAs of the data.
  std::vector<uint8_t> directory;
  // Where each item's data starts, from the section's start, in the order the items were given:
  // behind the directory, one after another, each on an 8-byte boundary.
  std::vector<uint32_t> dataOffsets;
  // The section's length: the directory and every item's data, the last one included.
  uint32_t size = 0;
};

// Lays out the resource section at `sectionRva` for `items`. The directory lists each level in
// ascending identifier order, which is how the loader searches it; the data follow in the order of
// `items`, so a caller can write them one after another. False with a one-line reason in `*error`
// when two items have the same three keys or the section would reach 4 GiB.
[[nodiscard]] bool LayOutResourceSection(const std::vector<ResourceItem>& items,
                                         uint32_t sectionRva, ResourceSectionLayout* layout,
                                         std::string* error);

// Where a new resource section goes in an image, and the image's headers to keep.
struct ResourceSectionSlot {
  uint32_t rva = 0;         // the section's RVA: behind the last kept section, section-aligned
  uint32_t fileOffset = 0;  // its raw data: behind the last kept section's, on a 4096-byte offset
  uint32_t fileAlignment = 0;
  uint32_t sectionAlignment = 0;
  // The image's bytes up to the end of the last kept section's raw data; the first of them hold
  // the headers that InstallResourceSection rewrites.
  size_t keptLength = 0;
  size_t sectionHeaderOffset = 0;  // file offset of the new section's header
  bool replacesLast = false;       // the image's own resource section was its last and is dropped
};

// Finds where a new resource section goes in the PE32 image of `length` bytes at `view`: an image
// without resources, or one whose resources are its last section (in the file and in memory),
// which the new section replaces. False with a one-line reason in `*error` for anything else: no
// PE32 image, resources in a section other than the last, a certificate table (the image is signed
// and would no longer be), a COFF symbol table, bytes behind the last section's raw data, no room
// in the headers for one more section header.
[[nodiscard]] bool FindResourceSectionSlot(const uint8_t* view, size_t length,
                                           ResourceSectionSlot* slot, std::string* error);

// Turns `*head`, the slot's kept bytes of the image, into the headers of the image with a
// resource section of `size` bytes at the slot: the section header ".rsrc" (initialized, readable
// data), NumberOfSections, the resource data directory entry, SizeOfImage and
// SizeOfInitializedData, and a CheckSum of 0 for the caller to compute over the finished file.
// Returns the section's raw size (`size` rounded up to the file alignment); the raw data begins
// at slot.fileOffset.
[[nodiscard]] uint32_t InstallResourceSection(std::vector<uint8_t>* head,
                                              const ResourceSectionSlot& slot, uint32_t size);

}  // namespace exestub::tool
