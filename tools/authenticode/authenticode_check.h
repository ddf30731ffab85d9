// Checking the Authenticode signature of a PE image: the image digest it signs and the PKCS#7
// signature over it, and optionally the signer's chain to a given root. The only part of the tools
// that needs a crypto library (OpenSSL on Linux, CryptoAPI on Windows, which give the same verdicts
// in the same words); a build without one links a stand-in that reports that signatures cannot be
// checked, so that nothing above has to know.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exestub::tool {

struct SignatureCheck {
  // Whether this build can check signatures at all; when false, `faults` says so.
  bool available = false;
  // Every check that failed, one line each; empty when the signature verifies.
  std::vector<std::string> faults;
  std::string digestName;  // the digest algorithm the signature names ("SHA-256")
  // Its object identifier, dotted: DigestAlgorithmFault (authenticode/digest_policy.h) judges it.
  std::string digestOid;
  std::string signer;  // the signer's certificate subject, RFC 2253 form
  // Whether the signer's chain was checked to a root from the CA file (only when one was given).
  bool trustChecked = false;
};

// True when this build links the signature check.
[[nodiscard]] bool SignatureCheckAvailable();

// Checks the first Authenticode signature of the image in the `length` bytes at `view`, in this
// order, the first failure ending the checks:
//   1. the certificate table, its first entry (dwLength, revision 0x0200, type PKCS_SIGNED_DATA)
//      and the signature blob lie inside the file and inside the entry; a blob cut short is
//      reported as a truncated signature;
//   2. the blob is a PKCS#7 SignedData whose content is a SpcIndirectDataContent for a PE image;
//   3. the image digest (what ComputeAuthenticodeCoverage reports, hashed with the algorithm the
//      SpcIndirectDataContent names) equals the digest stored in it;
//   4. the PKCS#7 signature over that content verifies with the signer's certificate, carried in
//      the signature;
//   5. when `caFile` is not empty: the signer's certificate leads through the certificates in the
//      signature to a root in `caFile` (PEM), is valid now and, when it names extended key
//      usages, allows code signing.
// Bytes behind the certificate table are covered by no signature and fail the check; data behind
// the blob inside the table (padding, a tag block) is not covered and does not. Time stamps are
// not checked.
[[nodiscard]] SignatureCheck CheckAuthenticodeSignature(const uint8_t* view, size_t length,
                                                        const std::string& caFile);

}  // namespace exestub::tool
