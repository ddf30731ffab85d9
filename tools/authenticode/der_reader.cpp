/*
 * Splits bytes into DER elements without copying them, and turns identifiers and bytes into text.
 * ReadDerElement does the parsing and bounds checks; the cursor and the whole-element reader build
 * on it and write their result only on success. The elements point into the caller's buffer, which
 * must outlive them.
 */
#include "authenticode/der_reader.h"

namespace exestub::tool {

DerRead ReadDerElement(const uint8_t* data, size_t size, DerElement* element) {
  if (size < 2) return size == 0 ? DerRead::kMalformed : DerRead::kTruncated;
  const uint8_t tag = data[0];
  // Five set low bits announce a tag number in further bytes, which DerElement has no room for.
  if ((tag & 0x1F) == 0x1F) return DerRead::kMalformed;
  uint64_t length = data[1];
  size_t header = 2;
  if (length >= 0x80) {
    // 0x80 is the indefinite length of BER; DER has none. Four length bytes reach 4 GiB, more
    // than any image the tools read.
    const size_t lengthBytes = data[1] & 0x7F;
    if (lengthBytes == 0 || lengthBytes > 4) return DerRead::kMalformed;
    if (size - 2 < lengthBytes) return DerRead::kTruncated;
    length = 0;
    // Big-endian: 82 01 0A gives length 266 and a header of 4 bytes.
    for (size_t i = 0; i < lengthBytes; ++i) length = length << 8 | data[2 + i];
    header += lengthBytes;
  }
  // Compared with what is left, not added to the header, so the sum cannot overflow. The checks
  // above keep header within size.
  if (length > size - header) return DerRead::kTruncated;
  element->tag = tag;
  element->start = data;
  element->headerSize = header;
  element->value = data + header;
  element->size = static_cast<size_t>(length);
  return DerRead::kOk;
}

bool DerCursor::Next(uint8_t tag, DerElement* element) {
  DerElement next;
  if (ReadDerElement(data_, left_, &next) != DerRead::kOk) return false;
  if (tag != 0 && next.tag != tag) return false;
  *element = next;
  data_ += next.wholeSize();
  left_ -= next.wholeSize();
  return true;
}

bool ReadWholeDerElement(const uint8_t* data, size_t size, uint8_t tag, DerElement* element) {
  DerElement read;
  if (ReadDerElement(data, size, &read) != DerRead::kOk || read.tag != tag ||
      read.wholeSize() != size) {
    return false;
  }
  *element = read;
  return true;
}

std::string DottedObjectId(const DerElement& oid) {
  // A set high bit means another byte follows, so the last byte must not have it.
  if (oid.tag != kDerObjectId || oid.size == 0 || (oid.value[oid.size - 1] & 0x80) != 0) return "";
  std::string text;
  uint64_t arc = 0;
  bool first = true;
  for (size_t i = 0; i < oid.size; ++i) {
    // Refuses an arc whose next shift by seven would lose high bits.
    if (arc > (UINT64_MAX >> 7)) return "";
    arc = arc << 7 | (oid.value[i] & 0x7F);
    if ((oid.value[i] & 0x80) != 0) continue;
    if (first) {
      // The first subidentifier holds the first two arcs: 40 * X + Y, X at most 2.
      const uint64_t top = arc < 80 ? arc / 40 : 2;
      // 0x2A is 42 and gives "1.2"; 88 37 is 1079 and gives "2.999".
      text = std::to_string(top) + "." + std::to_string(arc - 40 * top);
      first = false;
    } else {
      text += "." + std::to_string(arc);
    }
    arc = 0;
  }
  return text;
}

std::string HexText(const uint8_t* bytes, size_t size, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 15]);
  }
  return text;
}

}  // namespace exestub::tool
