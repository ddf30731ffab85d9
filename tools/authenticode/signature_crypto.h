// The crypto library's half of the signature check: decoding the PKCS#7 SignedData, hashing,
// verifying the signer's signature and building the signer's chain. Two implementations, one per
// platform's library (signature_crypto_openssl.cpp, signature_crypto_crypt32.cpp); everything
// else of the check, and every message it prints, is in authenticode_check.cpp, so that both give
// the same verdict in the same words. Each returns a verdict, never text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "authenticode/signature_content.h"
#include "pe/authenticode_ranges.h"

namespace exestub::tool {

// A decoded SignedData and what the checks learn of it; each implementation defines it.
struct SignedMessage;
struct SignedMessageDeleter {
  void operator()(SignedMessage* message) const;
};
using OwnedSignedMessage = std::unique_ptr<SignedMessage, SignedMessageDeleter>;

enum class DecodeVerdict { kDecoded, kNotPkcs7, kNotSignedData };

// Decodes the `size` bytes at `der` (one DER SEQUENCE, whole) as a PKCS#7 ContentInfo holding a
// SignedData. The message may point into `der`, which must outlive it.
[[nodiscard]] DecodeVerdict DecodeSignedMessage(const uint8_t* der, size_t size,
                                                OwnedSignedMessage* message);

// The SignedData's content type (dotted) and its content, the DER element whole; an empty
// `content` when there is none.
void GetSignedContent(const SignedMessage& message, std::string* contentType,
                      std::vector<uint8_t>* content);

// The digest with `algorithm` of the parts of the `view` that `coverage` names, and its zero
// padding. False when the library cannot compute it.
[[nodiscard]] bool DigestCoverage(DigestAlgorithm algorithm, const uint8_t* view,
                                  const AuthenticodeCoverage& coverage,
                                  std::vector<uint8_t>* digest);

enum class SignerVerdict { kVerified, kNoSignerCertificate, kSignatureFails };

// Verifies the one signer's signature over `signedValue` (the content's contents octets) with
// its certificate, found among the message's certificates by issuer and serial number. Sets
// `*subject` to the DER of that certificate's subject Name whenever the certificate is found.
[[nodiscard]] SignerVerdict VerifySigner(SignedMessage* message, const uint8_t* signedValue,
                                         size_t signedValueSize, std::vector<uint8_t>* subject);

enum class ChainVerdict {
  kTrusted,
  kBadRootCertificate,       // a certificate given as a root does not decode
  kNoChainToRoot,            // no chain of certificates ends in a given root
  kBadCertificateSignature,  // a certificate of the chain is not signed by its issuer
  kNotTimeValid,             // a certificate of the chain is expired or not yet valid
  kNotForCodeSigning,        // the signer names extended key usages, and code signing is not one
  kChainFails,               // the chain fails for another reason
};

// After kVerified: whether the signer's certificate leads, through the certificates the message
// carries, to one of `roots` (DER certificates, trusted as given and nothing else), with every
// certificate valid now and signed by its issuer, and whether the signer allows code signing
// when it names extended key usages.
[[nodiscard]] ChainVerdict CheckSignerChain(const SignedMessage& message,
                                            const std::vector<std::vector<uint8_t>>& roots);

}  // namespace exestub::tool
