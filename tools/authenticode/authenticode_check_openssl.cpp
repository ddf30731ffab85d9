// The signature check over OpenSSL: DER decoding, digests, PKCS#7 verification and the chain are
// all OpenSSL's; this file only says what to decode, what to hash and what to compare.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

#include "authenticode/authenticode_check.h"
#include "exestub/base/byte_order.h"
#include "pe/authenticode_ranges.h"

namespace exestub::tool {
namespace {

constexpr uint16_t kRevision2 = 0x0200;         // WIN_CERT_REVISION_2_0
constexpr uint16_t kPkcsSignedData = 0x0002;    // WIN_CERT_TYPE_PKCS_SIGNED_DATA
// The entry's dwLength counts these 8 bytes as well, so CheckEntry subtracts them to get the room
// left for the blob.
constexpr uint32_t kCertificateHeaderSize = 8;  // dwLength, wRevision, wCertificateType
// HasOid compares this with the type of the PKCS#7 content, and the next one with the first field
// inside that content.
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";  // SPC_INDIRECT_DATA_OBJID
constexpr char kPeImageDataOid[] = "1.3.6.1.4.1.311.2.1.15";  // SPC_PE_IMAGE_DATAOBJ

// The freeing function is part of the type, so each alias below fixes how its pointer is released
// and every early return frees what was decoded so far.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

// Wrappers for calls that do not have the form void(T*) which Freer needs: the pop_free call takes
// a second argument, and BIO_free returns an int.
void FreeTypeStack(STACK_OF(ASN1_TYPE) * stack) { sk_ASN1_TYPE_pop_free(stack, ASN1_TYPE_free); }
void FreeBio(BIO* bio) { BIO_free(bio); }
void FreeSigners(STACK_OF(X509) * signers) { sk_X509_free(signers); }  // the certificates stay p7's

using OwnedPkcs7 = Owned<PKCS7, PKCS7_free>;
using OwnedTypes = Owned<STACK_OF(ASN1_TYPE), FreeTypeStack>;
using OwnedSig = Owned<X509_SIG, X509_SIG_free>;
using OwnedMdContext = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using OwnedBio = Owned<BIO, FreeBio>;
using OwnedStore = Owned<X509_STORE, X509_STORE_free>;
using OwnedObject = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using OwnedSigners = Owned<STACK_OF(X509), FreeSigners>;
using OwnedStoreContext = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;

// OpenSSL's first queued error as one line (its reason and any detail it added), and the queue
// cleared; `fallback` when the queue is empty.
std::string OpenSslError(const char* fallback) {
  const char* data = nullptr;
  int flags = 0;
  // Takes the earliest error off the queue. Later entries are often only the outer calls reporting
  // that an inner one failed, so the first says the most.
  const unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
  std::string text = fallback;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    text = reason != nullptr ? reason : "error " + std::to_string(code);
    // The flag tells that the detail is printable text; without it `data` must not be read as a
    // string.
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != 0)
      text += std::string(": ") + data;
  }
  // Clearing comes after the text is built because `data` belongs to the queue. It also keeps
  // leftover errors out of the message of a later failure.
  ERR_clear_error();
  return text;
}

bool HasOid(const ASN1_OBJECT* object, const char* oid) {
  // The 1 accepts only the dotted form, so `oid` is never looked up as a name. A null `object` or
  // a failed conversion counts as no match.
  OwnedObject expected(OBJ_txt2obj(oid, 1));
  return object != nullptr && expected != nullptr && OBJ_cmp(object, expected.get()) == 0;
}

std::string HexText(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    // High nibble first: the byte 0xa5 becomes "a5".
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

// A DER element decoded whole: `decode` must consume exactly `size` bytes.
template <typename T>
T* DecodeWhole(T* (*decode)(T**, const unsigned char**, long), const unsigned char* der,
               long size) {
  // The decoder advances the pointer it is given, so it works on a copy and `der` stays as the
  // start to measure from.
  const unsigned char* cursor = der;
  T* value = decode(nullptr, &cursor, size);
  if (value != nullptr && cursor != der + size) return nullptr;  // the caller frees nothing
  return value;
}

// The content of SpcIndirectDataContent: the PE image data marker and the signed image digest.
struct IndirectData {
  // Points into the PKCS7 structure it was decoded from, so that structure must outlive this one.
  // Only `digestInfo` is owned here.
  const unsigned char* der = nullptr;  // the whole SEQUENCE
  long size = 0;
  OwnedSig digestInfo;
};

// Walks from the outside in: content type, outer SEQUENCE, its two fields, then the marker in the
// first and the DigestInfo in the second. `p7` must already be known to be SignedData, because `d`
// is a union and `d.sign` is read at once.
bool DecodeIndirectData(PKCS7* p7, IndirectData* data, std::string* fault) {
  PKCS7* content = p7->d.sign->contents;
  if (content == nullptr || !HasOid(content->type, kIndirectDataOid)) {
    *fault = "the signature's content is no SpcIndirectDataContent (not an Authenticode signature)";
    return false;
  }
  // OpenSSL has no type of its own for this content, so it keeps it as a generic ASN1_TYPE.
  const ASN1_TYPE* other = content->d.other;
  if (other == nullptr || other->type != V_ASN1_SEQUENCE) {
    *fault = "the SpcIndirectDataContent is missing or not a SEQUENCE";
    return false;
  }
  // For a SEQUENCE held in an ASN1_TYPE, OpenSSL stores the full encoding, tag and length
  // included. That is why these bytes can be decoded again as a SEQUENCE, and why the caller has
  // to step over the header before verifying the signature.
  data->der = other->value.sequence->data;
  data->size = other->value.sequence->length;
  OwnedTypes fields(DecodeWhole(d2i_ASN1_SEQUENCE_ANY, data->der, data->size));
  if (fields == nullptr || sk_ASN1_TYPE_num(fields.get()) != 2 ||
      sk_ASN1_TYPE_value(fields.get(), 0)->type != V_ASN1_SEQUENCE ||
      sk_ASN1_TYPE_value(fields.get(), 1)->type != V_ASN1_SEQUENCE) {
    // This message does not use OpenSslError, which would have emptied the queue, so it is emptied
    // here.
    ERR_clear_error();
    *fault = "the SpcIndirectDataContent is malformed (not two SEQUENCEs)";
    return false;
  }
  const ASN1_STRING* attribute = sk_ASN1_TYPE_value(fields.get(), 0)->value.sequence;
  // Only the leading object identifier is checked; whatever follows it in this SEQUENCE is not
  // looked at.
  OwnedTypes typeAndValue(DecodeWhole(d2i_ASN1_SEQUENCE_ANY, attribute->data, attribute->length));
  if (typeAndValue == nullptr || sk_ASN1_TYPE_num(typeAndValue.get()) < 1 ||
      sk_ASN1_TYPE_value(typeAndValue.get(), 0)->type != V_ASN1_OBJECT ||
      !HasOid(sk_ASN1_TYPE_value(typeAndValue.get(), 0)->value.object, kPeImageDataOid)) {
    ERR_clear_error();
    *fault = "the SpcIndirectDataContent does not describe a PE image";
    return false;
  }
  const ASN1_STRING* digestInfo = sk_ASN1_TYPE_value(fields.get(), 1)->value.sequence;
  data->digestInfo.reset(DecodeWhole(d2i_X509_SIG, digestInfo->data, digestInfo->length));
  if (data->digestInfo == nullptr) {
    *fault =
        "the SpcIndirectDataContent's DigestInfo is malformed: " + OpenSslError("cannot decode it");
    return false;
  }
  return true;
}

// The digest of the parts of the file that `coverage` names.
bool DigestImage(const EVP_MD* md, const uint8_t* view, const AuthenticodeCoverage& coverage,
                 unsigned char* digest, unsigned int* digestSize) {
  // The order of the updates is part of the result: the ranges as `coverage` lists them, then the
  // zero padding. `digest` must have room for EVP_MAX_MD_SIZE bytes.
  OwnedMdContext context(EVP_MD_CTX_new());
  if (context == nullptr || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return false;
  for (const DigestRange& range : coverage.ranges) {
    if (EVP_DigestUpdate(context.get(), view + range.offset, range.size) != 1) return false;
  }
  // `coverage.zeroPadding` must not exceed these 8 bytes, since the update reads that many from
  // the array.
  static const unsigned char kZeros[8] = {};
  return EVP_DigestUpdate(context.get(), kZeros, coverage.zeroPadding) == 1 &&
         EVP_DigestFinal_ex(context.get(), digest, digestSize) == 1;
}

// The subject in RFC 2253 form, or "?" when it cannot be printed, so that a fault can still be
// worded.
std::string NameText(const X509_NAME* name) {
  OwnedBio bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return "?";
  char* text = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &text);
  // The memory belongs to the BIO and has no terminating zero, so it is copied by length before
  // the BIO is freed.
  return std::string(text, static_cast<size_t>(size));
}

// The dotted object identifier of `object`, or "" when it does not fit.
std::string OidText(const ASN1_OBJECT* object) {
  char text[128];
  // The result is the full length of the text even when the buffer cut it short. An identifier of
  // 127 characters fits with its terminating zero; one of 128 gives "".
  const int size = OBJ_obj2txt(text, sizeof text, object, 1);
  return size > 0 && size < static_cast<int>(sizeof text) ? std::string(text) : std::string();
}

std::string DigestDisplayName(const EVP_MD* md) {
  switch (EVP_MD_get_type(md)) {
    case NID_sha1:
      return "SHA-1";
    case NID_sha256:
      return "SHA-256";
    case NID_sha384:
      return "SHA-384";
    case NID_sha512:
      return "SHA-512";
    default:
      // Other digests go by OpenSSL's short name, for example "MD5".
      return OBJ_nid2sn(EVP_MD_get_type(md));
  }
}

// Check 1: the first certificate entry and its blob, as bytes. Sets `*blob` and `*blobSize`.
bool CheckEntry(const uint8_t* view, size_t length, const AuthenticodeCoverage& coverage,
                const uint8_t** blob, long* blobSize, std::string* fault) {
  const uint64_t c = coverage.tableOffset;
  // Has to come before the three reads below, which take the 8 header bytes straight from `view`.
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
  // The lower bound also protects the subtraction below: a dwLength of 5 minus 8 would wrap to
  // 4294967293 in 32 bits. With a table of 1000 bytes, a dwLength of 1200 fails the upper bound.
  if (dwLength > coverage.tableSize || dwLength < kCertificateHeaderSize) {
    *fault = "truncated signature: the first entry's dwLength (" + std::to_string(dwLength) +
             ") does not fit the certificate table (" + std::to_string(coverage.tableSize) +
             " bytes)";
    return false;
  }
  // The DER header of the blob tells its length; it must end inside the entry.
  const unsigned char* start = view + c + kCertificateHeaderSize;
  // OpenSSL takes lengths as long, which has 32 bits on some platforms.
  const long available =
      static_cast<long>(std::min<uint64_t>(dwLength - kCertificateHeaderSize, LONG_MAX));
  const unsigned char* cursor = start;
  long contentLength = 0;
  int tag = 0;
  int objectClass = 0;
  const int header = ASN1_get_object(&cursor, &contentLength, &tag, &objectClass, available);
  // ASN1_get_object sets 0x80 for a header it cannot read, and also when the header is fine but
  // the content runs past `available`. Only in the second case does it still return the
  // constructed bit, so this combination means a SEQUENCE that was cut short.
  if ((header & 0x80) != 0 && tag == V_ASN1_SEQUENCE && (header & V_ASN1_CONSTRUCTED) != 0) {
    ERR_clear_error();
    *fault = "truncated signature: the signature blob is longer than its certificate entry (" +
             std::to_string(available) + " bytes of blob)";
    return false;
  }
  // Without an error the result must be the constructed bit alone. An indefinite length would set
  // the lowest bit too, and DER does not allow it.
  if ((header & 0x80) != 0 || tag != V_ASN1_SEQUENCE || header != V_ASN1_CONSTRUCTED) {
    ERR_clear_error();
    *fault = "the certificate entry holds no DER SEQUENCE";
    return false;
  }
  *blob = start;
  *blobSize = static_cast<long>(cursor - start) + contentLength;
  // The size comes from the DER header, not from dwLength: a blob starting 30 82 05 00 has 4
  // header bytes and 1280 of content, so 1284, and padding behind it in the entry is left out.
  return true;
}

}  // namespace

bool SignatureCheckAvailable() { return true; }

SignatureCheck CheckAuthenticodeSignature(const uint8_t* view, size_t length,
                                          const std::string& caFile) {
  SignatureCheck check;
  check.available = true;
  // Returns a copy of `check` as filled so far, so a digest mismatch still reports the digest name
  // while `signer` is empty. Every call is returned at once, which is why `faults` holds at most
  // one line.
  const auto fail = [&check](std::string fault) {
    check.faults.push_back(std::move(fault));
    return check;
  };
  // Errors left on this thread's queue by earlier OpenSSL calls would otherwise be taken for the
  // cause of a failure below.
  ERR_clear_error();

  AuthenticodeCoverage coverage;
  std::string error;
  if (!ComputeAuthenticodeCoverage(view, length, &coverage, &error)) {
    return fail(error);
  }
  if (!coverage.hasTable) return fail("no certificate table (the image is not signed)");
  if (coverage.bytesAfterTable != 0) {
    return fail(std::to_string(coverage.bytesAfterTable) +
                " bytes behind the certificate table, which no signature covers");
  }

  const uint8_t* blob = nullptr;
  long blobSize = 0;
  if (!CheckEntry(view, length, coverage, &blob, &blobSize, &error)) return fail(error);

  const unsigned char* cursor = blob;
  OwnedPkcs7 p7(d2i_PKCS7(nullptr, &cursor, blobSize));
  // When decoding succeeds but stops early, no error is queued and the message falls back to
  // "trailing bytes".
  if (p7 == nullptr || cursor != blob + blobSize) {
    return fail("the signature blob is no PKCS#7 structure: " + OpenSslError("trailing bytes"));
  }
  if (!PKCS7_type_is_signed(p7.get())) return fail("the signature blob is no PKCS#7 SignedData");
  IndirectData indirect;
  if (!DecodeIndirectData(p7.get(), &indirect, &error)) return fail(error);

  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* signedDigest = nullptr;
  // Both pointers are borrowed from `indirect.digestInfo` and must not be freed.
  X509_SIG_get0(indirect.digestInfo.get(), &algorithm, &signedDigest);
  const EVP_MD* md = EVP_get_digestbyobj(algorithm->algorithm);
  if (md == nullptr) {
    ERR_clear_error();
    return fail("the signature names a digest algorithm OpenSSL does not know");
  }
  check.digestOid = OidText(algorithm->algorithm);
  check.digestName = DigestDisplayName(md);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (!DigestImage(md, view, coverage, digest, &digestSize)) {
    return fail("cannot compute the image digest: " + OpenSslError("digest failed"));
  }
  // The lengths are compared first, so the comparison never reads beyond a stored digest that is
  // shorter than the computed one.
  if (static_cast<unsigned int>(signedDigest->length) != digestSize ||
      CRYPTO_memcmp(signedDigest->data, digest, digestSize) != 0) {
    return fail("image digest mismatch: the signature holds " + check.digestName + " " +
                HexText(signedDigest->data, static_cast<size_t>(signedDigest->length)) +
                ", the file gives " + HexText(digest, digestSize) +
                ": a byte the signature covers was changed after signing");
  }

  // Authenticode signs the SpcIndirectDataContent's value, without its own tag and length.
  const unsigned char* value = indirect.der;
  long valueLength = 0;
  int tag = 0;
  int objectClass = 0;
  // Moves `value` past the header: for a SEQUENCE starting 30 4c it ends 2 bytes further on, with
  // a `valueLength` of 76.
  if ((ASN1_get_object(&value, &valueLength, &tag, &objectClass, indirect.size) & 0x80) != 0) {
    return fail("the SpcIndirectDataContent is malformed: " + OpenSslError("bad length"));
  }
  // BIO_new_mem_buf takes its length as an int.
  if (valueLength > INT_MAX) return fail("the SpcIndirectDataContent is too large");
  // The BIO reads these bytes in place, so `p7` must stay alive. They are the bytes the DigestInfo
  // was decoded from, which ties the image digest compared above to the content whose signature is
  // verified below.
  OwnedBio content(BIO_new_mem_buf(value, static_cast<int>(valueLength)));
  if (content == nullptr) return fail("out of memory");
  // Looks up the signer's certificate among those in the signature. Exactly one signer is
  // accepted, since `check.signer` and the chain below speak of a single certificate.
  OwnedSigners signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  if (signers == nullptr || sk_X509_num(signers.get()) != 1) {
    return fail("the signature does not carry its signer's certificate: " +
                OpenSslError("no signer"));
  }
  X509* signer = sk_X509_value(signers.get(), 0);
  check.signer = NameText(X509_get_subject_name(signer));
  // The signature alone here; the chain is checked apart, for code signing rather than the S/MIME
  // purpose PKCS7_verify would apply.
  if (PKCS7_verify(p7.get(), nullptr, nullptr, content.get(), nullptr,
                   PKCS7_BINARY | PKCS7_NOVERIFY) != 1) {
    return fail("the signature does not verify with the certificate of " + check.signer + " (" +
                OpenSslError("verification failed") +
                "): the signed content or the signature was changed");
  }
  // Without a CA file the result has no faults, yet `trustChecked` stays false: the signature
  // verifies, but nothing is said about who signed.
  if (caFile.empty()) return check;

  // `chain` refers to `store`, and being declared after it is released first.
  OwnedStore store(X509_STORE_new());
  OwnedStoreContext chain(X509_STORE_CTX_new());
  if (store == nullptr || chain == nullptr) return fail("out of memory");
  if (X509_STORE_load_file(store.get(), caFile.c_str()) != 1) {
    return fail("cannot read the CA file " + caFile + ": " + OpenSslError("no certificates"));
  }
  // The certificates from the signature are passed as untrusted: they can link the signer to a
  // root but cannot serve as one. Purpose "any" keeps OpenSSL from demanding a particular use,
  // which is checked separately below.
  if (X509_STORE_CTX_init(chain.get(), store.get(), signer, p7->d.sign->cert) != 1 ||
      X509_STORE_CTX_set_purpose(chain.get(), X509_PURPOSE_ANY) != 1) {
    return fail("cannot check the chain: " + OpenSslError("set-up failed"));
  }
  // The result can be negative as well as 0, hence the test against 1. The reason is read from
  // `chain`, not from the error queue, so clearing the queue first loses nothing.
  if (X509_verify_cert(chain.get()) != 1) {
    ERR_clear_error();
    return fail("untrusted signer: the certificate of " + check.signer +
                " does not lead to a root in " + caFile + " (" +
                X509_verify_cert_error_string(X509_STORE_CTX_get_error(chain.get())) + ")");
  }
  // A certificate without the extended key usage extension passes. One that has it must list code
  // signing itself: server authentication alone fails, and so does the "any usage" entry alone.
  // Only the signer's own certificate is examined here.
  if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) != 0 &&
      (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
    return fail("untrusted signer: the certificate of " + check.signer +
                " does not allow code signing");
  }
  check.trustChecked = true;
  return check;
}

}  // namespace exestub::tool
