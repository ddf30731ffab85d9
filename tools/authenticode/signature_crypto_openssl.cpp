// The crypto half of the signature check over OpenSSL: PKCS#7 decoding, digests, the signer's
// signature and the chain are OpenSSL's.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>

#include "authenticode/signature_crypto.h"

namespace exestub::tool {
namespace {

// Decodes a PKCS#7 blob, re-encodes the content it signs, hashes ranges of a file, checks the one
// signer's signature, and builds that signer's chain up to roots the caller supplies.
// DecodeSignedMessage makes the SignedMessage that the other message functions take and guarantees
// that its signed data is present, so they read it without testing. VerifySigner stores the
// signer's certificate in that message and CheckSignerChain reads it from there, so they must run
// in that order. Failures come back as verdicts, and OpenSSL's per-thread error queue is cleared
// along the way so that no stale entry reaches later callers.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

// BIO_free returns an int, so it does not fit Freer's void function parameter; this wrapper drops
// the result.
void FreeBio(BIO* bio) { BIO_free(bio); }
void FreeSigners(STACK_OF(X509) * signers) { sk_X509_free(signers); }  // the certificates stay p7's

using OwnedPkcs7 = Owned<PKCS7, PKCS7_free>;
using OwnedMdContext = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using OwnedBio = Owned<BIO, FreeBio>;
using OwnedStore = Owned<X509_STORE, X509_STORE_free>;
using OwnedSigners = Owned<STACK_OF(X509), FreeSigners>;
using OwnedStoreContext = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using OwnedCertificate = Owned<X509, X509_free>;

// A value outside the enumeration gives null, which EVP_DigestInit_ex refuses on a fresh context,
// so DigestCoverage then returns false.
const EVP_MD* Md(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::kMd5:
      return EVP_md5();
    case DigestAlgorithm::kSha1:
      return EVP_sha1();
    case DigestAlgorithm::kSha256:
      return EVP_sha256();
    case DigestAlgorithm::kSha384:
      return EVP_sha384();
    case DigestAlgorithm::kSha512:
      return EVP_sha512();
  }
  return nullptr;
}

// Object text in dotted form, whatever names OpenSSL knows for it.
std::string DottedText(const ASN1_OBJECT* object) {
  char text[128];
  const int size = OBJ_obj2txt(text, sizeof text, object, 1);
  // OBJ_obj2txt returns the length the whole text needs, even when it had to cut it. An identifier
  // of 130 characters therefore gives an empty string here, not a 127-character prefix that could
  // be compared as if complete.
  return size > 0 && static_cast<size_t>(size) < sizeof text ? std::string(text) : std::string();
}

// Sorts OpenSSL's many chain errors into the few verdicts callers tell apart. Errors not listed,
// such as X509_V_ERR_INVALID_CA, become kChainFails, so a code added by a newer OpenSSL still
// counts as a failure.
ChainVerdict ChainVerdictOf(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_CERT_UNTRUSTED:
      return ChainVerdict::kNoChainToRoot;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return ChainVerdict::kBadCertificateSignature;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return ChainVerdict::kNotTimeValid;
    default:
      return ChainVerdict::kChainFails;
  }
}

}  // namespace

struct SignedMessage {
  OwnedPkcs7 p7;
  X509* signer = nullptr;  // p7's, once VerifySigner found it
};

// Defined after SignedMessage because delete needs the complete type to run the destructor that
// frees p7.
void SignedMessageDeleter::operator()(SignedMessage* message) const { delete message; }

DecodeVerdict DecodeSignedMessage(const uint8_t* der, size_t size, OwnedSignedMessage* message) {
  ERR_clear_error();
  // OpenSSL takes lengths as long, which has 32 bits on some platforms.
  if (size > LONG_MAX) return DecodeVerdict::kNotPkcs7;
  const unsigned char* cursor = der;
  OwnedPkcs7 p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(size)));
  ERR_clear_error();
  // d2i_PKCS7 moves cursor past what it parsed, so bytes left over are refused: a 990-byte
  // structure in a 1000-byte buffer is kNotPkcs7. Padding must therefore be left out of size.
  if (p7 == nullptr || cursor != der + size) return DecodeVerdict::kNotPkcs7;
  // The content field is optional in the encoding, so the type can say signed data while d.sign is
  // null. Message is left untouched on this and the earlier failures.
  if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr)
    return DecodeVerdict::kNotSignedData;
  message->reset(new SignedMessage{std::move(p7)});
  return DecodeVerdict::kDecoded;
}

void GetSignedContent(const SignedMessage& message, std::string* contentType,
                      std::vector<uint8_t>* content) {
  // Both outputs are emptied first, so absent content reads as empty and not as a previous call's
  // result.
  contentType->clear();
  content->clear();
  const PKCS7* inner = message.p7->d.sign->contents;
  if (inner == nullptr) return;
  *contentType = DottedText(inner->type);
  // Only content of a type outside the standard PKCS#7 ones is held as a generic ASN.1 value. For
  // a standard type, contentType is filled and content stays empty.
  const ASN1_TYPE* other =
      PKCS7_type_is_other(const_cast<PKCS7*>(inner)) ? inner->d.other : nullptr;
  if (other == nullptr) return;
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer itself, and the encoding includes the value's own
  // tag and length bytes. If encoding fails, der stays null and freeing it does nothing.
  const int size = i2d_ASN1_TYPE(other, &der);
  if (size > 0) content->assign(der, der + size);
  OPENSSL_free(der);
  ERR_clear_error();
}

// Hashes the ranges in the order given, then zeroPadding zero bytes. The caller must keep the
// ranges inside view, whose size is not passed, and zeroPadding at most 8, the size of kZeros.
// After one failed step ok stays false and skips the rest, and digest is not changed.
bool DigestCoverage(DigestAlgorithm algorithm, const uint8_t* view,
                    const AuthenticodeCoverage& coverage, std::vector<uint8_t>* digest) {
  OwnedMdContext context(EVP_MD_CTX_new());
  bool ok = context != nullptr && EVP_DigestInit_ex(context.get(), Md(algorithm), nullptr) == 1;
  for (const DigestRange& range : coverage.ranges) {
    ok = ok && EVP_DigestUpdate(context.get(), view + range.offset, range.size) == 1;
  }
  static const unsigned char kZeros[8] = {};
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ok = ok && EVP_DigestUpdate(context.get(), kZeros, coverage.zeroPadding) == 1 &&
       EVP_DigestFinal_ex(context.get(), bytes, &size) == 1;
  ERR_clear_error();
  if (ok) digest->assign(bytes, bytes + size);
  return ok;
}

// OpenSSL 3.0's PKCS7_verify loses memory it set up when one of the message's digest algorithms
// is one it cannot fetch; a signature over such a digest cannot verify anyway.
bool DigestsKnown(PKCS7* p7) {
  // Both lists matter: PKCS7_verify sets up a digest for each entry here, and each signer names
  // its own digest as well. A null stack counts as -1 entries, so its loop does not run.
  STACK_OF(X509_ALGOR)* algorithms = p7->d.sign->md_algs;
  for (int i = 0; i < sk_X509_ALGOR_num(algorithms); ++i) {
    if (EVP_get_digestbyobj(sk_X509_ALGOR_value(algorithms, i)->algorithm) == nullptr) return false;
  }
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
    if (EVP_get_digestbyobj(sk_PKCS7_SIGNER_INFO_value(infos, i)->digest_alg->algorithm) ==
        nullptr) {
      return false;
    }
  }
  return true;
}

// Checks the signature over signedValue, which is handed to PKCS7_verify as external content. The
// signer and subject are filled in before that check, so they are available even when the verdict
// is kSignatureFails.
SignerVerdict VerifySigner(SignedMessage* message, const uint8_t* signedValue,
                           size_t signedValueSize, std::vector<uint8_t>* subject) {
  PKCS7* p7 = message->p7.get();
  OwnedSigners signers(PKCS7_get0_signers(p7, nullptr, 0));
  ERR_clear_error();
  // The stack is null when a signer's certificate is missing from the message. Two signers are
  // refused as well, since only one can be recorded and judged.
  if (signers == nullptr || sk_X509_num(signers.get()) != 1)
    return SignerVerdict::kNoSignerCertificate;
  message->signer = sk_X509_value(signers.get(), 0);
  unsigned char* name = nullptr;
  const int nameSize = i2d_X509_NAME(X509_get_subject_name(message->signer), &name);
  if (nameSize > 0) subject->assign(name, name + nameSize);
  OPENSSL_free(name);
  // BIO_new_mem_buf takes an int and reads a negative length as a request to call strlen, so an
  // oversized value must not reach the cast.
  if (signedValueSize > INT_MAX) return SignerVerdict::kSignatureFails;
  OwnedBio content(BIO_new_mem_buf(signedValue, static_cast<int>(signedValueSize)));
  // The signature alone here; the chain is checked apart, for code signing rather than the S/MIME
  // purpose PKCS7_verify would apply.
  const bool verified = content != nullptr && DigestsKnown(p7) &&
                        PKCS7_verify(p7, nullptr, nullptr, content.get(), nullptr,
                                     PKCS7_BINARY | PKCS7_NOVERIFY) == 1;
  ERR_clear_error();
  return verified ? SignerVerdict::kVerified : SignerVerdict::kSignatureFails;
}

ChainVerdict CheckSignerChain(const SignedMessage& message,
                              const std::vector<std::vector<uint8_t>>& roots) {
  // The store starts empty and no system locations are loaded, so the given roots are the only
  // trust anchors. The context keeps a pointer to it, hence store is declared first and destroyed
  // last.
  OwnedStore store(X509_STORE_new());
  OwnedStoreContext chain(X509_STORE_CTX_new());
  if (store == nullptr || chain == nullptr) return ChainVerdict::kChainFails;
  for (const std::vector<uint8_t>& der : roots) {
    const unsigned char* cursor = der.data();
    OwnedCertificate root(der.size() <= LONG_MAX
                              ? d2i_X509(nullptr, &cursor, static_cast<long>(der.size()))
                              : nullptr);
    // A root must be exactly one DER certificate with nothing after it, and a single bad one ends
    // the check. The store takes its own reference, so root can be released at the end of each
    // pass.
    if (root == nullptr || cursor != der.data() + der.size() ||
        X509_STORE_add_cert(store.get(), root.get()) != 1) {
      ERR_clear_error();
      return ChainVerdict::kBadRootCertificate;
    }
  }
  X509* signer = message.signer;
  // The message's own certificates serve only as untrusted candidates for intermediates. No
  // verification time is set, so validity is judged at the current time.
  if (X509_STORE_CTX_init(chain.get(), store.get(), signer, message.p7->d.sign->cert) != 1 ||
      X509_STORE_CTX_set_purpose(chain.get(), X509_PURPOSE_ANY) != 1) {
    ERR_clear_error();
    return ChainVerdict::kChainFails;
  }
  const bool verified = X509_verify_cert(chain.get()) == 1;
  ERR_clear_error();
  // The reason is kept in the context, not in the error queue, so clearing the queue first loses
  // nothing.
  if (!verified) return ChainVerdictOf(X509_STORE_CTX_get_error(chain.get()));
  // A certificate without an extended key usage extension is not restricted and passes. One that
  // has it must list code signing: server authentication alone, or only the any-usage entry, gives
  // kNotForCodeSigning.
  if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) != 0 &&
      (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
    return ChainVerdict::kNotForCodeSigning;
  }
  return ChainVerdict::kTrusted;
}

}  // namespace exestub::tool
