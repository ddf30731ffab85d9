/*
 * Prints an encoded Name as one line of text and cuts PEM text into DER blobs. Printing goes down
 * three levels, from the name to its RDN sets to their attributes, and each level is walked by a
 * DerCursor whose AtEnd tells a proper end from a bad element. A string value is first brought to
 * UTF-8 and then escaped; what cannot be read as a string falls back to hex. The PEM half looks
 * only at the marker lines and the base64 between them, not at what the decoded bytes mean. The
 * halves share no state.
 */
#include "authenticode/certificate_text.h"

#include <cstdio>
#include <cstring>

#include "authenticode/der_reader.h"

namespace exestub::tool {
namespace {

struct AttributeName {
  const char* oid;
  const char* name;
};

constexpr AttributeName kAttributeNames[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.5", "serialNumber"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.9", "street"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "title"},
    {"2.5.4.13", "description"},
    {"2.5.4.15", "businessCategory"},
    {"2.5.4.17", "postalCode"},
    {"2.5.4.41", "name"},
    {"2.5.4.42", "GN"},
    {"2.5.4.43", "initials"},
    {"2.5.4.44", "generationQualifier"},
    {"2.5.4.46", "dnQualifier"},
    {"2.5.4.65", "pseudonym"},
    {"2.5.4.97", "organizationIdentifier"},
    {"1.2.840.113549.1.9.1", "emailAddress"},
    {"0.9.2342.19200300.100.1.1", "UID"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
    {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"},
    {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"},
};

// Null is no failure here: FormatAttribute then prints the dotted identifier and the value in hex.
const char* AttributeShortName(const std::string& oid) {
  for (const AttributeName& known : kAttributeNames) {
    if (oid == known.oid) return known.name;
  }
  return nullptr;
}

// Callers keep c at or below 0x10FFFF, which the four-byte form can hold. For example 0xE9 takes
// the second branch and becomes C3 A9.
void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A string value's characters as UTF-8; false for a tag that is no string type.
bool StringValueUtf8(const DerElement& value, std::string* utf8) {
  switch (value.tag) {
    case 0x0C:  // UTF8String
    case 0x12:  // NumericString
    case 0x13:  // PrintableString
    case 0x16:  // IA5String
    case 0x1A:  // VisibleString
      // The bytes are copied unchanged. EscapedValue later writes those from 0x7F up as hex, so
      // the printed line stays ASCII.
      utf8->assign(reinterpret_cast<const char*>(value.value), value.size);
      return true;
    case 0x14:  // T61String, taken as Latin-1
      for (size_t i = 0; i < value.size; ++i) AppendUtf8(value.value[i], utf8);
      return true;
    case 0x1E:  // BMPString, UCS-2 big-endian
      // An odd size would make the loop read one byte past the value. False sends the caller to
      // the hex form.
      if (value.size % 2 != 0) return false;
      for (size_t i = 0; i < value.size; i += 2)
        AppendUtf8(uint32_t{value.value[i]} << 8 | value.value[i + 1], utf8);
      return true;
    case 0x1C:  // UniversalString, UCS-4 big-endian
      if (value.size % 4 != 0) return false;
      for (size_t i = 0; i < value.size; i += 4) {
        uint32_t c = 0;
        for (size_t j = 0; j < 4; ++j) c = c << 8 | value.value[i + j];
        // By now *utf8 may hold earlier characters; FormatAttribute ignores it after false.
        if (c > 0x10FFFF) return false;
        AppendUtf8(c, utf8);
      }
      return true;
    default:
      return false;
  }
}

std::string EscapedValue(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // A value of one blank is both first and last, and still gets a single backslash.
    const bool edgeBlank = c == ' ' && (i == 0 || i + 1 == utf8.size());
    // Works byte by byte, so a two-byte character gives two escapes: C3 A9 prints as \C3\A9. The
    // buffer holds the backslash, two digits and the terminator.
    if (c < 0x20 || c >= 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "\\%02X", c);
      out += hex;
    } else if (std::strchr(",+\"\\<>;", c) != nullptr || edgeBlank || (c == '#' && i == 0)) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// One AttributeTypeAndValue ::= SEQUENCE { type OID, value ANY }.
bool FormatAttribute(const DerElement& attribute, std::string* out) {
  DerCursor fields(attribute);
  DerElement type;
  DerElement value;
  // Tag 0 takes a value of any type, and AtEnd refuses a third field.
  if (!fields.Next(kDerObjectId, &type) || !fields.Next(0, &value) || !fields.AtEnd()) return false;
  const std::string oid = DottedObjectId(type);
  if (oid.empty()) return false;
  const char* name = AttributeShortName(oid);
  std::string utf8;
  // The hex form covers tag and length as well as contents, so a common name holding the BOOLEAN
  // true prints as CN=#0101FF.
  if (name != nullptr && StringValueUtf8(value, &utf8)) {
    *out += std::string(name) + "=" + EscapedValue(utf8);
  } else {
    *out += (name != nullptr ? std::string(name) : oid) + "=#" +
            HexText(value.start, value.wholeSize(), /*upper=*/true);
  }
  return true;
}

}  // namespace

std::string FormatDistinguishedName(const uint8_t* der, size_t size) {
  DerElement name;
  if (!ReadWholeDerElement(der, size, kDerSequence, &name)) return "?";
  // Collected before printing, because the cursor only moves forward and the text needs the last
  // RDN first.
  std::vector<DerElement> rdns;
  DerCursor rdnCursor(name);
  for (DerElement rdn; rdnCursor.Next(kDerSet, &rdn);) rdns.push_back(rdn);
  // Next gives false both at the end and at a bad element; bytes left over mean the latter. A Name
  // without RDNs passes and prints as an empty string.
  if (!rdnCursor.AtEnd()) return "?";
  std::string text;
  bool first = true;
  for (size_t i = rdns.size(); i-- > 0;) {
    std::vector<DerElement> attributes;
    DerCursor cursor(rdns[i]);
    for (DerElement attribute; cursor.Next(kDerSequence, &attribute);)
      attributes.push_back(attribute);
    if (!cursor.AtEnd()) return "?";
    // The attributes of one RDN last first too, and an empty RDN as nothing, as OpenSSL prints
    // them.
    for (size_t j = attributes.size(); j-- > 0; first = false) {
      // The flag drops only after an attribute is printed, so an empty RDN adds no comma. With
      // C=US in one set and O=A, CN=B in the next, the text is CN=B+O=A,C=US.
      if (!first) text += j + 1 != attributes.size() ? "+" : ",";
      if (!FormatAttribute(attributes[j], &text)) return "?";
    }
  }
  return text;
}

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Appends the bytes of text[begin, end) to *out, four characters to three bytes. After false *out
// may hold a partial result.
bool DecodeBase64(const std::string& text, size_t begin, size_t end, std::vector<uint8_t>* out) {
  uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  for (size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = Base64Value(c);
    // Once a "=" was seen, only blanks and more "=" may follow.
    if (value < 0 || padding != 0) return false;
    bits = bits << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      out->push_back(static_cast<uint8_t>(bits >> 16));
      out->push_back(static_cast<uint8_t>(bits >> 8));
      out->push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // A lone character carries six bits, too few for a byte, so "T===" is refused although it adds
  // up to four. Padding is required: "TQ==" passes, "TQ" does not.
  if (count == 1 || (count != 0 && count + padding != 4) || (count == 0 && padding != 0))
    return false;
  // Two characters hold 12 bits and three hold 18; the shifts drop the unused low 4 or 2. "TWE="
  // gives 4D from the shift by 10 and 61 from the shift by 2.
  if (count >= 2) out->push_back(static_cast<uint8_t>(bits >> (count == 2 ? 4 : 10)));
  if (count == 3) out->push_back(static_cast<uint8_t>(bits >> 2));
  return true;
}

}  // namespace

PemRead ReadPemCertificates(const std::string& text,
                            std::vector<std::vector<uint8_t>>* certificates) {
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----";
  certificates->clear();
  for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    const size_t body = at + kBegin.size();
    // If a block lacks its end line, this finds the next block's. The dashes of the begin line in
    // between then fail as base64, so the two are not merged.
    const size_t end = text.find(kEnd, body);
    if (end == std::string::npos) return PemRead::kMalformed;
    std::vector<uint8_t> der;
    if (!DecodeBase64(text, body, end, &der) || der.empty()) return PemRead::kMalformed;
    certificates->push_back(std::move(der));
    at = end + kEnd.size();
  }
  return certificates->empty() ? PemRead::kNoCertificate : PemRead::kOk;
}

}  // namespace exestub::tool
