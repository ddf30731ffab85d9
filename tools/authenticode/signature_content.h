// The parts of an Authenticode signature that need no crypto library: where the signature blob
// lies in the certificate table, what its SpcIndirectDataContent says (the image digest and the
// algorithm that made it), and the digest algorithms the check knows. Both implementations of the
// check (over OpenSSL and over CryptoAPI) read a signature through these, so that they take the
// same bytes for the same things and say the same about them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "pe/authenticode_ranges.h"

namespace exestub::tool {

constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";  // SPC_INDIRECT_DATA_OBJID
constexpr char kPeImageDataOid[] = "1.3.6.1.4.1.311.2.1.15";  // SPC_PE_IMAGE_DATAOBJ

// Finds the signature blob in the first entry of the certificate table that `coverage` found in
// the `length` bytes at `view`: the entry (dwLength, revision 0x0200, type PKCS_SIGNED_DATA) must
// lie inside the table and the file, and hold one DER SEQUENCE that ends inside it. Sets `*blob`
// and `*blobSize` to that SEQUENCE, whole; else gives false and a one-line reason in `*fault`
// (a blob cut short is reported as a truncated signature).
[[nodiscard]] bool FindSignatureBlob(const uint8_t* view, size_t length,
                                     const AuthenticodeCoverage& coverage, const uint8_t** blob,
                                     size_t* blobSize, std::string* fault);

enum class DigestAlgorithm { kMd5, kSha1, kSha256, kSha384, kSha512 };

struct DigestAlgorithmInfo {
  DigestAlgorithm algorithm;
  const char* oid;
  const char* name;  // as the tool prints it ("SHA-256")
  size_t size;       // bytes of digest
};

// The algorithm of the dotted `oid`, or null when the check does not know it.
[[nodiscard]] const DigestAlgorithmInfo* FindDigestAlgorithm(const std::string& oid);

// What the SpcIndirectDataContent of a signature says. The pointers point into the DER given to
// ParseIndirectData and live as long as it does.
struct IndirectData {
  std::string digestOid;            // the DigestInfo's algorithm, dotted
  const uint8_t* digest = nullptr;  // the DigestInfo's digest
  size_t digestSize = 0;
  const uint8_t* signedValue = nullptr;  // the SEQUENCE's contents: what the signature signs
  size_t signedValueSize = 0;
};

// Reads the signed content of a SignedData: `contentType` (dotted) must be
// SPC_INDIRECT_DATA_OBJID and the `size` bytes at `der` one SpcIndirectDataContent, whole:
//   SEQUENCE { SEQUENCE { OID SPC_PE_IMAGE_DATAOBJ, ANY }, DigestInfo }.
// False with a one-line reason in `*fault` for anything else.
[[nodiscard]] bool ParseIndirectData(const std::string& contentType, const uint8_t* der,
                                     size_t size, IndirectData* data, std::string* fault);

}  // namespace exestub::tool
