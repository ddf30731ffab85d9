// A reader of DER (X.690) elements over bytes: tag, length and contents, every length checked
// against what is left. Portable and free of any crypto library; the signature check reads the
// parts of a signature that both crypto libraries must see alike through it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace exestub::tool {

constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerOctetString = 0x04;
constexpr uint8_t kDerNull = 0x05;
constexpr uint8_t kDerObjectId = 0x06;
constexpr uint8_t kDerSequence = 0x30;
constexpr uint8_t kDerSet = 0x31;

struct DerElement {
  uint8_t tag = 0;                 // the identifier octet (low tag numbers only)
  const uint8_t* start = nullptr;  // the element whole: identifier, length, contents
  size_t headerSize = 0;
  const uint8_t* value = nullptr;  // the contents octets
  size_t size = 0;
  [[nodiscard]] size_t wholeSize() const { return headerSize + size; }
};

enum class DerRead {
  kOk,
  kMalformed,  // a high tag number, an indefinite length, a length of more than 4 bytes
  kTruncated,  // a well-formed header whose contents reach past the bytes given
};

// Reads the element at the front of the `size` bytes at `data`.
[[nodiscard]] DerRead ReadDerElement(const uint8_t* data, size_t size, DerElement* element);

// Walks the elements inside one constructed element's contents, in order.
class DerCursor {
 public:
  DerCursor(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  explicit DerCursor(const DerElement& outer) : DerCursor(outer.value, outer.size) {}

  // The next element, when it is whole and (with `tag` other than 0) has that tag. False leaves
  // the cursor where it was.
  [[nodiscard]] bool Next(uint8_t tag, DerElement* element);
  [[nodiscard]] bool AtEnd() const { return left_ == 0; }

 private:
  const uint8_t* data_;
  size_t left_;
};

// The element's bytes as one DER element that fills them exactly, with `tag`.
[[nodiscard]] bool ReadWholeDerElement(const uint8_t* data, size_t size, uint8_t tag,
                                       DerElement* element);

// An OBJECT IDENTIFIER's contents in dotted form ("1.2.840.113549"); empty when malformed.
[[nodiscard]] std::string DottedObjectId(const DerElement& oid);

// `size` bytes as hexadecimal digits, two a byte.
[[nodiscard]] std::string HexText(const uint8_t* bytes, size_t size, bool upper = false);

}  // namespace exestub::tool
