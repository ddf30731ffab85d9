/*
 * Narrows a certificate table down to one PKCS#7 blob, and takes apart the signed content once it
 * has been decoded from such a blob. FindSignatureBlob works on the raw file view,
 * ParseIndirectData on DER and a content type its caller supplies. Both stop at the first check
 * that fails and put the reason in *fault; the results point into the input and are not copied.
 */
#include "authenticode/signature_content.h"

#include <cstdio>

#include "authenticode/der_reader.h"
#include "exestub/base/byte_order.h"

namespace exestub::tool {
namespace {

constexpr uint16_t kRevision2 = 0x0200;         // WIN_CERT_REVISION_2_0
constexpr uint16_t kPkcsSignedData = 0x0002;    // WIN_CERT_TYPE_PKCS_SIGNED_DATA
constexpr uint32_t kCertificateHeaderSize = 8;  // dwLength, wRevision, wCertificateType

constexpr DigestAlgorithmInfo kDigestAlgorithms[] = {
    {DigestAlgorithm::kMd5, "1.2.840.113549.2.5", "MD5", 16},
    {DigestAlgorithm::kSha1, "1.3.14.3.2.26", "SHA-1", 20},
    {DigestAlgorithm::kSha256, "2.16.840.1.101.3.4.2.1", "SHA-256", 32},
    {DigestAlgorithm::kSha384, "2.16.840.1.101.3.4.2.2", "SHA-384", 48},
    {DigestAlgorithm::kSha512, "2.16.840.1.101.3.4.2.3", "SHA-512", 64},
};

// DigestInfo ::= SEQUENCE { AlgorithmIdentifier SEQUENCE { OID, parameters ANY OPTIONAL },
//                           digest OCTET STRING }
bool ParseDigestInfo(const DerElement& digestInfo, IndirectData* data) {
  // Fills the digest fields from the two parts. The digest's size is only recorded here, not
  // compared with the algorithm's.
  DerCursor fields(digestInfo);
  DerElement algorithm;
  DerElement digest;
  if (!fields.Next(kDerSequence, &algorithm) || !fields.Next(kDerOctetString, &digest) ||
      !fields.AtEnd()) {
    return false;
  }
  DerCursor algorithmFields(algorithm);
  DerElement oid;
  DerElement parameters;
  if (!algorithmFields.Next(kDerObjectId, &oid)) return false;
  // The parameters may be absent or be one element of any type; a second one is refused.
  if (!algorithmFields.AtEnd() &&
      (!algorithmFields.Next(0, &parameters) || !algorithmFields.AtEnd()))
    return false;
  // An identifier that does not parse comes back empty and fails the return below, with *data
  // already partly written.
  data->digestOid = DottedObjectId(oid);
  data->digest = digest.value;
  data->digestSize = digest.size;
  return !data->digestOid.empty();
}

}  // namespace

bool FindSignatureBlob(const uint8_t* view, size_t length, const AuthenticodeCoverage& coverage,
                       const uint8_t** blob, size_t* blobSize, std::string* fault) {
  // The reads below touch the eight bytes from this offset on, so both checks must come before
  // them.
  const uint64_t c = coverage.tableOffset;
  if (coverage.tableSize < kCertificateHeaderSize ||
      !RangeFits(c, kCertificateHeaderSize, length)) {
    *fault = "truncated signature: the certificate table is too short for its first entry";
    return false;
  }
  const uint32_t dwLength = ReadLe32(view + c);
  const uint16_t revision = ReadLe16(view + c + 4);
  const uint16_t type = ReadLe16(view + c + 6);
  if (revision != kRevision2 || type != kPkcsSignedData) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "the first certificate entry is no PKCS#7 signature (revision 0x%04x, type %u)",
                  revision, type);
    *fault = text;
    return false;
  }
  // dwLength counts the entry's own header. A value below 8 would wrap the subtraction that gives
  // the blob's room.
  if (dwLength > coverage.tableSize || dwLength < kCertificateHeaderSize) {
    *fault = "truncated signature: the first entry's dwLength (" + std::to_string(dwLength) +
             ") does not fit the certificate table (" + std::to_string(coverage.tableSize) +
             " bytes)";
    return false;
  }
  // The table lies inside the file (ComputeAuthenticodeCoverage checked it), and the entry inside
  // the table.
  const uint8_t* start = view + c + kCertificateHeaderSize;
  const size_t available = dwLength - kCertificateHeaderSize;
  DerElement sequence;
  // The SEQUENCE may be shorter than its room, and the bytes after it are left out. With dwLength
  // 1008 there are 1000 bytes; a SEQUENCE of 995 gives a blob size of 995.
  const DerRead read = ReadDerElement(start, available, &sequence);
  // Truncation is reported only when the first byte is a SEQUENCE tag; other bytes whose supposed
  // length runs too far get the message below.
  if (read == DerRead::kTruncated && available > 0 && start[0] == kDerSequence) {
    *fault = "truncated signature: the signature blob is longer than its certificate entry (" +
             std::to_string(available) + " bytes of blob)";
    return false;
  }
  if (read != DerRead::kOk || sequence.tag != kDerSequence) {
    *fault = "the certificate entry holds no DER SEQUENCE";
    return false;
  }
  *blob = start;
  *blobSize = sequence.wholeSize();
  return true;
}

// The pointer leads into a constant table, so it stays valid and the caller must not free it.
const DigestAlgorithmInfo* FindDigestAlgorithm(const std::string& oid) {
  for (const DigestAlgorithmInfo& info : kDigestAlgorithms) {
    if (oid == info.oid) return &info;
  }
  return nullptr;
}

bool ParseIndirectData(const std::string& contentType, const uint8_t* der, size_t size,
                       IndirectData* data, std::string* fault) {
  if (contentType != kIndirectDataOid) {
    *fault = "the signature's content is no SpcIndirectDataContent (not an Authenticode signature)";
    return false;
  }
  DerElement content;
  // Empty content fails here too, since a read of zero bytes yields no element.
  if (!ReadWholeDerElement(der, size, kDerSequence, &content)) {
    *fault = "the SpcIndirectDataContent is missing or not a SEQUENCE";
    return false;
  }
  DerCursor fields(content);
  DerElement attribute;
  DerElement digestInfo;
  if (!fields.Next(kDerSequence, &attribute) || !fields.Next(kDerSequence, &digestInfo) ||
      !fields.AtEnd()) {
    *fault = "the SpcIndirectDataContent is malformed (not two SEQUENCEs)";
    return false;
  }
  DerCursor typeAndValue(attribute);
  DerElement type;
  // Only the identifier is examined; the value after it is left unread. A malformed identifier
  // gives an empty string, which does not match either.
  if (!typeAndValue.Next(kDerObjectId, &type) || DottedObjectId(type) != kPeImageDataOid) {
    *fault = "the SpcIndirectDataContent does not describe a PE image";
    return false;
  }
  if (!ParseDigestInfo(digestInfo, data)) {
    *fault = "the SpcIndirectDataContent's DigestInfo is malformed";
    return false;
  }
  // Authenticode signs the SEQUENCE's contents, without its own tag and length.
  data->signedValue = content.value;
  // If the SEQUENCE starts with 30 82 01 0A, the signed value begins four bytes in and is 266
  // bytes long.
  data->signedValueSize = content.size;
  return true;
}

}  // namespace exestub::tool
