#include "exestub/selfinspect/extra_tag.h"

#include "exestub/base/byte_order.h"
#include "exestub/selfinspect/image_headers.h"

namespace exestub {
namespace {

// The WIN_CERTIFICATE header (dwLength, wRevision, wCertificateType) and the blob's first four
// bytes.
constexpr uint32_t kBlobOffset = 8;
constexpr uint32_t kEntryPrefixSize = 12;

}  // namespace

bool FindCertificateTable(const uint8_t* view, uint32_t length, uint32_t* tableOffset) {
  uint32_t peOffset = 0;
  if (!FindPeHeaders(view, length, &peOffset)) return false;
  const uint32_t table = ReadLe32(view + peOffset + kCertificateDirectoryOffset);
  if (table == 0) return false;
  *tableOffset = table;
  return true;
}

uint32_t TagBlockOffset(const uint8_t* blob) {
  // Only the DER form with a two-byte length: the blob then ends at L + 12 from C.
  if (blob[0] != 0x30 || blob[1] != 0x82) return 0;
  return (static_cast<uint32_t>(ReadBe16(blob + 2)) + 18) & ~7u;
}

bool GetTagText(const uint8_t* view, uint32_t length, char* buffer, int32_t* size) {
  if (size == nullptr || view == nullptr) return false;
  uint32_t table = 0;
  if (!FindCertificateTable(view, length, &table)) return false;
  // C, T and N are file data: every sum in 64 bits so that none wraps round.
  const uint64_t end = length;
  if (static_cast<uint64_t>(table) + kEntryPrefixSize > end) return false;
  const uint32_t blockOffset = TagBlockOffset(view + table + kBlobOffset);
  if (blockOffset == 0) return false;
  const uint64_t block = static_cast<uint64_t>(table) + blockOffset;
  if (block + kTagHeaderSize > end) return false;
  const uint8_t* header = view + block;
  for (uint32_t i = 0; i < sizeof kTagMagic; ++i) {
    if (header[i] != kTagMagic[i]) return false;
  }
  const uint32_t textLength = ReadBe16(header + 4);
  if (block + kTagHeaderSize + textLength > end) return false;
  const int32_t needed = static_cast<int32_t>(textLength + 1);
  if (buffer == nullptr) {
    *size = needed;
    return true;
  }
  if (*size < needed) return false;
  const uint8_t* text = header + kTagHeaderSize;
  for (uint32_t i = 0; i < textLength; ++i) buffer[i] = static_cast<char>(text[i]);
  buffer[textLength] = '\0';
  return true;
}

bool IsAcceptableTagText(const char* text) {
  char last = '\0';
  for (; *text != '\0'; ++text) {
    if (*text == ' ' || *text == '"') return false;
    last = *text;
  }
  return last != '\\';
}

bool IsAcceptableTag(const char* text, uint32_t textLength) {
  return textLength <= kMaxTagTextLength && IsAcceptableTagText(text);
}

char* LoadTagText(const uint8_t* view, uint32_t length, TagAllocate allocate, TagRelease release) {
  int32_t size = 0;
  if (!GetTagText(view, length, nullptr, &size)) return nullptr;
  // size is N + 1: a text of 65535 bytes would need a 65536-byte buffer and is refused.
  if (size <= 0 || size > static_cast<int32_t>(kMaxTagTextLength + 1)) return nullptr;
  char* text = static_cast<char*>(allocate(static_cast<uint32_t>(size)));
  if (text == nullptr) return nullptr;
  if (!GetTagText(view, length, text, &size) || !IsAcceptableTagText(text)) {
    release(text);
    return nullptr;
  }
  return text;
}

}  // namespace exestub
