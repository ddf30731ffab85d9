// The tag writer against the bootstrap's reader. The input is a text and an image: two bytes giving
// the text's length (little-endian), the text, then the image. Whatever image and text the writer
// accepts, the reader must find exactly that text, and the bytes the signature covers must be as
// they were. Texts that only PlaceTagBlock takes (no text checks) must still be found byte for byte
// by GetTagText.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "exestub/base/byte_order.h"
#include "exestub/selfinspect/extra_tag.h"
#include "exestub/selfinspect/image_headers.h"
#include "fuzz_check.h"
#include "pe/tag_writer.h"

namespace {

using exestub::ReadLe32;
using exestub::tool::TagPlacement;
using exestub::tool::TagWriteError;

void* Allocate(uint32_t size) { return std::malloc(size); }
void Release(void* block) { std::free(block); }

// The text that GetTagText finds in `image`, or false.
bool FoundText(const std::vector<uint8_t>& image, std::vector<char>* text) {
  const uint32_t length = static_cast<uint32_t>(image.size());
  int32_t size = 0;
  if (!exestub::GetTagText(image.data(), length, nullptr, &size)) return false;
  text->assign(size, '\0');
  return exestub::GetTagText(image.data(), length, text->data(), &size);
}

// Outside the certificate table and directory entry 4 (which the Authenticode hash leaves out,
// together with the CheckSum), the tagged image keeps every byte of the original.
void CheckSignedBytesKept(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  uint32_t peOffset = 0;
  uint32_t table = 0;
  FUZZ_CHECK(exestub::FindPeHeaders(before.data(), uint32_t(before.size()), &peOffset));
  FUZZ_CHECK(exestub::FindCertificateTable(before.data(), uint32_t(before.size()), &table));
  FUZZ_CHECK(after.size() >= table);
  const size_t directory = peOffset + exestub::kCertificateDirectoryOffset;
  for (size_t i = 0; i < table; ++i) {
    if (i >= directory && i < directory + 8) continue;
    FUZZ_CHECK(before[i] == after[i]);
  }
  // The signature blob itself (behind the 8-byte WIN_CERTIFICATE header) is untouched too.
  const size_t blobEnd = size_t{table} + 12 + (before[table + 10] << 8 | before[table + 11]);
  for (size_t i = table + 8; i < blobEnd; ++i) FUZZ_CHECK(before[i] == after[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t textLength = std::min<size_t>(data[0] | data[1] << 8, size - 2);
  const std::string_view text(reinterpret_cast<const char*>(data + 2), textLength);
  const std::vector<uint8_t> original(data + 2 + textLength, data + size);

  std::vector<uint8_t> placed = original;
  TagPlacement placement;
  const TagWriteError placeError = exestub::tool::PlaceTagBlock(&placed, text, &placement);
  if (placeError != TagWriteError::kNone) {
    FUZZ_CHECK(placed == original);
    return 0;
  }
  CheckSignedBytesKept(original, placed);
  std::vector<char> found;
  FUZZ_CHECK(FoundText(placed, &found));
  FUZZ_CHECK(found.size() == text.size() + 1 &&
             std::memcmp(found.data(), text.data(), text.size()) == 0);
  FUZZ_CHECK(placement.textOffset + text.size() <= placed.size());
  FUZZ_CHECK(std::memcmp(placed.data() + placement.textOffset, text.data(), text.size()) == 0);
  // The table's sizes are kept in step with the file.
  uint32_t peOffset = 0;
  uint32_t table = 0;
  FUZZ_CHECK(exestub::FindPeHeaders(placed.data(), uint32_t(placed.size()), &peOffset));
  FUZZ_CHECK(exestub::FindCertificateTable(placed.data(), uint32_t(placed.size()), &table));
  FUZZ_CHECK(table + placement.tableSize == placed.size() && placement.tableSize % 8 == 0);
  FUZZ_CHECK(ReadLe32(placed.data() + peOffset + exestub::kCertificateDirectoryOffset + 4) ==
             placement.tableSize);
  FUZZ_CHECK(ReadLe32(placed.data() + table) == placement.tableSize);

  // Writing the same block again replaces the first one: the same bytes.
  std::vector<uint8_t> again = placed;
  TagPlacement againPlacement;
  FUZZ_CHECK(exestub::tool::PlaceTagBlock(&again, text, &againPlacement) == TagWriteError::kNone);
  FUZZ_CHECK(again == placed);

  // What WriteTag accepts, the bootstrap's whole read returns exactly.
  std::vector<uint8_t> written = original;
  if (exestub::tool::WriteTag(&written, text, &placement) != TagWriteError::kNone) return 0;
  FUZZ_CHECK(written == placed);
  FUZZ_CHECK(exestub::tool::UpdateStoredChecksum(&written));
  char* tag = exestub::LoadTagText(written.data(), uint32_t(written.size()), Allocate, Release);
  FUZZ_CHECK(tag != nullptr);
  FUZZ_CHECK(std::string_view(tag) == text);
  Release(tag);
  return 0;
}
