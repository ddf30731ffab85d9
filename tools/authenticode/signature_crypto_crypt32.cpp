// The crypto half of the signature check over the platform's own CryptoAPI: crypt32 decodes the
// PKCS#7 SignedData, verifies the signer's signature and builds the chain; BCrypt hashes.
#include <windows.h>
// windows.h leaves these out under WIN32_LEAN_AND_MEAN.
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>

#include "authenticode/der_reader.h"
#include "authenticode/signature_crypto.h"
#include "exestub/base/handle_owner_win.h"

namespace exestub::tool {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The kinds of handle this file owns: each null when empty, each with its own release.
template <typename H, void (*Close)(H)>
struct NullEmptyKind {
  using Handle = H;
  static Handle Empty() { return nullptr; }
  static void Release(Handle handle) { Close(handle); }
};
void CloseMessage(HCRYPTMSG message) { CryptMsgClose(message); }
void CloseStore(HCERTSTORE store) { CertCloseStore(store, 0); }
void FreeCertificate(PCCERT_CONTEXT certificate) { CertFreeCertificateContext(certificate); }
void FreeChainEngine(HCERTCHAINENGINE engine) { CertFreeCertificateChainEngine(engine); }
void FreeChain(PCCERT_CHAIN_CONTEXT chain) { CertFreeCertificateChain(chain); }
void CloseAlgorithm(BCRYPT_ALG_HANDLE algorithm) { BCryptCloseAlgorithmProvider(algorithm, 0); }
void DestroyHash(BCRYPT_HASH_HANDLE hash) { BCryptDestroyHash(hash); }
void FreeLocal(void* memory) { LocalFree(memory); }

using OwnedMessage = HandleOwner<NullEmptyKind<HCRYPTMSG, CloseMessage>>;
using OwnedStore = HandleOwner<NullEmptyKind<HCERTSTORE, CloseStore>>;
using OwnedCertificate = HandleOwner<NullEmptyKind<PCCERT_CONTEXT, FreeCertificate>>;
using OwnedChainEngine = HandleOwner<NullEmptyKind<HCERTCHAINENGINE, FreeChainEngine>>;
using OwnedChain = HandleOwner<NullEmptyKind<PCCERT_CHAIN_CONTEXT, FreeChain>>;
using OwnedAlgorithm = HandleOwner<NullEmptyKind<BCRYPT_ALG_HANDLE, CloseAlgorithm>>;
using OwnedHash = HandleOwner<NullEmptyKind<BCRYPT_HASH_HANDLE, DestroyHash>>;
using OwnedLocal = HandleOwner<NullEmptyKind<void*, FreeLocal>>;

const wchar_t* BCryptAlgorithm(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::kMd5:
      return BCRYPT_MD5_ALGORITHM;
    case DigestAlgorithm::kSha1:
      return BCRYPT_SHA1_ALGORITHM;
    case DigestAlgorithm::kSha256:
      return BCRYPT_SHA256_ALGORITHM;
    case DigestAlgorithm::kSha384:
      return BCRYPT_SHA384_ALGORITHM;
    case DigestAlgorithm::kSha512:
      return BCRYPT_SHA512_ALGORITHM;
  }
  return nullptr;
}

bool Succeeded(NTSTATUS status) { return status >= 0; }

// A DWORD property of a BCrypt object.
bool DwordProperty(BCRYPT_HANDLE object, const wchar_t* name, DWORD* value) {
  ULONG got = 0;
  return Succeeded(BCryptGetProperty(object, name, reinterpret_cast<PUCHAR>(value), sizeof *value,
                                     &got, 0)) &&
         got == sizeof *value;
}

// A message parameter whose size CryptMsgGetParam tells first. Kept in 8-byte units, so that the
// structures crypt32 writes there are aligned.
bool MessageParameter(HCRYPTMSG message, DWORD type, std::vector<uint64_t>* buffer, DWORD* size) {
  *size = 0;
  if (!CryptMsgGetParam(message, type, 0, nullptr, size)) return false;
  buffer->assign(*size / sizeof(uint64_t) + 1, 0);
  return CryptMsgGetParam(message, type, 0, buffer->data(), size) != 0;
}

bool HashBytes(BCRYPT_HASH_HANDLE hash, const uint8_t* bytes, uint64_t size) {
  // BCryptHashData takes a ULONG of bytes at a time.
  constexpr uint64_t kChunk = 1u << 30;
  while (size > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min(size, kChunk));
    if (!Succeeded(BCryptHashData(hash, const_cast<PUCHAR>(bytes), chunk, 0))) return false;
    bytes += chunk;
    size -= chunk;
  }
  return true;
}

struct Span {
  const uint8_t* bytes;
  uint64_t size;
};

// The digest with `algorithm` of the spans one after the other.
bool HashSpans(DigestAlgorithm algorithm, const std::vector<Span>& spans,
               std::vector<uint8_t>* digest) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&provider, BCryptAlgorithm(algorithm), nullptr, 0)))
    return false;
  OwnedAlgorithm owner(provider);
  DWORD objectSize = 0;
  DWORD digestSize = 0;
  if (!DwordProperty(provider, BCRYPT_OBJECT_LENGTH, &objectSize) ||
      !DwordProperty(provider, BCRYPT_HASH_LENGTH, &digestSize)) {
    return false;
  }
  // Windows 7 wants the hash object's memory from the caller.
  std::vector<UCHAR> object(objectSize);
  BCRYPT_HASH_HANDLE handle = nullptr;
  if (!Succeeded(BCryptCreateHash(provider, &handle, object.data(), objectSize, nullptr, 0, 0)))
    return false;
  OwnedHash hash(handle);
  for (const Span& span : spans) {
    if (!HashBytes(handle, span.bytes, span.size)) return false;
  }
  digest->assign(digestSize, 0);
  return Succeeded(BCryptFinishHash(handle, digest->data(), digestSize, 0));
}

// Whether the signer's messageDigest attribute holds the digest of `signedValue`, with the
// signer's digest algorithm. Windows' crypt32 checks this as part of the signature; Wine 8's
// verifies the signature over the attributes alone, and would take changed content.
bool MessageDigestMatches(HCRYPTMSG decoder, const uint8_t* signedValue, size_t size) {
  std::vector<uint64_t> buffer;
  DWORD bufferSize = 0;
  if (!MessageParameter(decoder, CMSG_SIGNER_INFO_PARAM, &buffer, &bufferSize)) return false;
  const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
  const char* oid = signer->HashAlgorithm.pszObjId;
  const DigestAlgorithmInfo* algorithm = FindDigestAlgorithm(oid != nullptr ? oid : "");
  std::vector<uint8_t> digest;
  if (algorithm == nullptr || !HashSpans(algorithm->algorithm, {{signedValue, size}}, &digest))
    return false;
  // Without signed attributes the signature is over the content's digest itself, which
  // CMSG_CTRL_VERIFY_SIGNATURE checks.
  if (signer->AuthAttrs.cAttr == 0) return true;
  for (DWORD i = 0; i < signer->AuthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = signer->AuthAttrs.rgAttr[i];
    if (std::strcmp(attribute.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) != 0) continue;
    DerElement value;
    return attribute.cValue == 1 &&
           ReadWholeDerElement(attribute.rgValue[0].pbData, attribute.rgValue[0].cbData,
                               kDerOctetString, &value) &&
           value.size == digest.size() && std::equal(digest.begin(), digest.end(), value.value);
  }
  return false;
}

// The message's certificate with the signer's issuer and serial number. (Wine 8's
// CertGetSubjectCertificateFromStore returned the signer's issuer's certificate when both had
// the same serial number.)
PCCERT_CONTEXT FindSignerCertificate(HCERTSTORE certificates, const CERT_INFO& signer) {
  PCCERT_CONTEXT found = nullptr;
  while ((found = CertEnumCertificatesInStore(certificates, found)) != nullptr) {
    const CERT_INFO* info = found->pCertInfo;
    if (CertCompareCertificateName(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&info->Issuer),
                                   const_cast<CERT_NAME_BLOB*>(&signer.Issuer)) &&
        CertCompareIntegerBlob(const_cast<CRYPT_INTEGER_BLOB*>(&info->SerialNumber),
                               const_cast<CRYPT_INTEGER_BLOB*>(&signer.SerialNumber))) {
      return found;  // the enumeration hands over its reference
    }
  }
  return nullptr;
}

bool SameEncoding(PCCERT_CONTEXT certificate, const std::vector<uint8_t>& der) {
  return certificate->cbCertEncoded == der.size() &&
         std::memcmp(certificate->pbCertEncoded, der.data(), der.size()) == 0;
}

// Whether the chain's last certificate is self-signed and one of `roots`, byte for byte.
bool EndsInGivenRoot(PCCERT_CHAIN_CONTEXT chain, const std::vector<std::vector<uint8_t>>& roots) {
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return false;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  const CERT_CHAIN_ELEMENT* top = simple->rgpElement[simple->cElement - 1];
  if ((top->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) == 0) return false;
  return std::any_of(roots.begin(), roots.end(), [top](const std::vector<uint8_t>& der) {
    return SameEncoding(top->pCertContext, der);
  });
}

ChainVerdict ChainVerdictOf(PCCERT_CHAIN_CONTEXT chain,
                            const std::vector<std::vector<uint8_t>>& roots) {
  DWORD errors = chain->TrustStatus.dwErrorStatus;
  // Not asked for and not checked by the other implementation: revocation, and whether a
  // certificate's validity lies inside its issuer's.
  errors &= ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
              CERT_TRUST_IS_NOT_TIME_NESTED);
  const bool givenRoot = EndsInGivenRoot(chain, roots);
  // The engine trusts the given roots alone (hExclusiveRoot); a crypt32 that ignores that field
  // calls them untrusted, and a chain that ends in one byte for byte is what was asked for.
  if (givenRoot) errors &= ~CERT_TRUST_IS_UNTRUSTED_ROOT;
  if (!givenRoot || (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                               CERT_TRUST_IS_CYCLIC))) {
    return ChainVerdict::kNoChainToRoot;
  }
  if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return ChainVerdict::kBadCertificateSignature;
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return ChainVerdict::kNotTimeValid;
  return errors == 0 ? ChainVerdict::kTrusted : ChainVerdict::kChainFails;
}

// The signer names extended key usages and code signing is not one of them.
bool RefusesCodeSigning(PCCERT_CONTEXT signer, bool* malformed) {
  *malformed = false;
  const CERT_INFO* info = signer->pCertInfo;
  PCERT_EXTENSION extension =
      CertFindExtension(szOID_ENHANCED_KEY_USAGE, info->cExtension, info->rgExtension);
  if (extension == nullptr) return false;
  void* decoded = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(kEncoding, X509_ENHANCED_KEY_USAGE, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                           &size)) {
    *malformed = true;
    return true;
  }
  OwnedLocal owner(decoded);
  const auto* usage = static_cast<const CERT_ENHKEY_USAGE*>(decoded);
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0) return false;
  }
  return true;
}

}  // namespace

struct SignedMessage {
  OwnedMessage message;
  OwnedStore certificates;  // the certificates the message carries
  OwnedCertificate signer;  // once VerifySigner found it
};

void SignedMessageDeleter::operator()(SignedMessage* message) const { delete message; }

DecodeVerdict DecodeSignedMessage(const uint8_t* der, size_t size, OwnedSignedMessage* message) {
  if (size > MAXDWORD) return DecodeVerdict::kNotPkcs7;
  OwnedMessage decoder(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  if (!decoder || !CryptMsgUpdate(decoder.get(), der, static_cast<DWORD>(size), TRUE))
    return DecodeVerdict::kNotPkcs7;
  DWORD type = 0;
  DWORD typeSize = sizeof type;
  if (!CryptMsgGetParam(decoder.get(), CMSG_TYPE_PARAM, 0, &type, &typeSize) ||
      type != CMSG_SIGNED) {
    return DecodeVerdict::kNotSignedData;
  }
  OwnedStore certificates(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, decoder.get()));
  if (!certificates) return DecodeVerdict::kNotSignedData;
  message->reset(new SignedMessage{std::move(decoder), std::move(certificates), {}});
  return DecodeVerdict::kDecoded;
}

void GetSignedContent(const SignedMessage& message, std::string* contentType,
                      std::vector<uint8_t>* content) {
  contentType->clear();
  content->clear();
  std::vector<uint64_t> buffer;
  DWORD size = 0;
  if (MessageParameter(message.message.get(), CMSG_INNER_CONTENT_TYPE_PARAM, &buffer, &size)) {
    const char* text = reinterpret_cast<const char*>(buffer.data());
    *contentType = std::string(text, strnlen(text, size));
  }
  if (MessageParameter(message.message.get(), CMSG_CONTENT_PARAM, &buffer, &size)) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    content->assign(bytes, bytes + size);
  }
}

bool DigestCoverage(DigestAlgorithm algorithm, const uint8_t* view,
                    const AuthenticodeCoverage& coverage, std::vector<uint8_t>* digest) {
  static const uint8_t kZeros[8] = {};
  std::vector<Span> spans;
  for (const DigestRange& range : coverage.ranges)
    spans.push_back({view + range.offset, range.size});
  spans.push_back({kZeros, coverage.zeroPadding});
  return HashSpans(algorithm, spans, digest);
}

SignerVerdict VerifySigner(SignedMessage* message, const uint8_t* signedValue,
                           size_t signedValueSize, std::vector<uint8_t>* subject) {
  HCRYPTMSG decoder = message->message.get();
  DWORD signers = 0;
  DWORD size = sizeof signers;
  if (!CryptMsgGetParam(decoder, CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size) || signers != 1)
    return SignerVerdict::kNoSignerCertificate;
  std::vector<uint64_t> buffer;
  if (!MessageParameter(decoder, CMSG_SIGNER_CERT_INFO_PARAM, &buffer, &size))
    return SignerVerdict::kNoSignerCertificate;
  // Found by the signer's issuer and serial number among the message's certificates.
  message->signer.reset(FindSignerCertificate(message->certificates.get(),
                                              *reinterpret_cast<const CERT_INFO*>(buffer.data())));
  if (!message->signer) return SignerVerdict::kNoSignerCertificate;
  const CERT_INFO* info = message->signer.get()->pCertInfo;
  subject->assign(info->Subject.pbData, info->Subject.pbData + info->Subject.cbData);
  if (!CryptMsgControl(decoder, 0, CMSG_CTRL_VERIFY_SIGNATURE, const_cast<CERT_INFO*>(info)) ||
      !MessageDigestMatches(decoder, signedValue, signedValueSize)) {
    return SignerVerdict::kSignatureFails;
  }
  return SignerVerdict::kVerified;
}

namespace {

// The signer's chain, from an engine that trusts the certificates of `rootStore` alone and looks
// for issuers among the message's certificates and those roots. False when crypt32 builds none.
bool BuildSignerChain(const SignedMessage& message, HCERTSTORE rootStore, OwnedChainEngine* engine,
                      OwnedChain* chain) {
  OwnedStore searched(
      CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!searched || !CertAddStoreToCollection(searched.get(), message.certificates.get(), 0, 0) ||
      !CertAddStoreToCollection(searched.get(), rootStore, 0, 0)) {
    return false;
  }
  CERT_CHAIN_ENGINE_CONFIG config = {};
  config.cbSize = sizeof config;
  config.hExclusiveRoot = rootStore;
  // Nothing fetched from the network: the chain is made of what the signature and the file hold.
  config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
  HCERTCHAINENGINE engineHandle = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &engineHandle)) return false;
  engine->reset(engineHandle);
  CERT_CHAIN_PARA parameters = {};
  parameters.cbSize = sizeof parameters;
  PCCERT_CHAIN_CONTEXT chainContext = nullptr;
  // A null time: valid now.
  if (!CertGetCertificateChain(engineHandle, message.signer.get(), nullptr, searched.get(),
                               &parameters, CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr,
                               &chainContext)) {
    return false;
  }
  chain->reset(chainContext);
  return true;
}

}  // namespace

ChainVerdict CheckSignerChain(const SignedMessage& message,
                              const std::vector<std::vector<uint8_t>>& roots) {
  OwnedStore rootStore(
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!rootStore) return ChainVerdict::kChainFails;
  for (const std::vector<uint8_t>& der : roots) {
    if (der.size() > MAXDWORD ||
        !CertAddEncodedCertificateToStore(rootStore.get(), X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                          nullptr)) {
      return ChainVerdict::kBadRootCertificate;
    }
  }
  OwnedChainEngine engine;
  OwnedChain chain;
  if (!BuildSignerChain(message, rootStore.get(), &engine, &chain))
    return ChainVerdict::kChainFails;
  const ChainVerdict verdict = ChainVerdictOf(chain.get(), roots);
  if (verdict != ChainVerdict::kTrusted) return verdict;
  bool malformed = false;
  if (RefusesCodeSigning(message.signer.get(), &malformed))
    return malformed ? ChainVerdict::kChainFails : ChainVerdict::kNotForCodeSigning;
  return ChainVerdict::kTrusted;
}

}  // namespace exestub::tool
