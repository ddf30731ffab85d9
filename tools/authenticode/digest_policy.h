// Which image digest algorithms a signature may name. Portable, and shared by every
// implementation of the signature check: each reports the algorithm's object identifier
// (SignatureCheck::digestOid) and this file decides whether it is good enough.
#pragma once
#include <string>

namespace exestub::tool {

// Why a signature whose image digest uses the algorithm `oid` is refused, or "" when it is taken.
// MD5 is refused always and SHA-1 unless `allowSha1`: collisions for both can be made, so a
// signature over either no longer ties the signer to the image.
[[nodiscard]] std::string DigestAlgorithmFault(const std::string& oid, bool allowSha1);

}  // namespace exestub::tool
