// The signature check as a sequence of named steps over the crypto library's half
// (signature_crypto.h): this file decides what is read, hashed and compared, and says every
// verdict in words, the same whichever library the build links.
#include "authenticode/authenticode_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "authenticode/certificate_text.h"
#include "authenticode/der_reader.h"
#include "authenticode/signature_content.h"
#include "authenticode/signature_crypto.h"
#include "io/file_system.h"
#include "pe/authenticode_ranges.h"

namespace exestub::tool {
namespace {

// What the steps learn of the signature, each from the one before.
struct Signature {
  AuthenticodeCoverage coverage;
  const uint8_t* blob = nullptr;
  size_t blobSize = 0;
  OwnedSignedMessage message;
  std::vector<uint8_t> content;  // the SpcIndirectDataContent, which `indirect` points into
  IndirectData indirect;
};

// Step 1: what the digest covers, and the signature blob in the certificate table.
bool FindSignature(const uint8_t* view, size_t length, Signature* signature, std::string* fault) {
  if (!ComputeAuthenticodeCoverage(view, length, &signature->coverage, fault)) return false;
  const AuthenticodeCoverage& coverage = signature->coverage;
  if (!coverage.hasTable) {
    *fault = "no certificate table (the image is not signed)";
    return false;
  }
  if (coverage.bytesAfterTable != 0) {
    *fault = std::to_string(coverage.bytesAfterTable) +
             " bytes behind the certificate table, which no signature covers";
    return false;
  }
  return FindSignatureBlob(view, length, coverage, &signature->blob, &signature->blobSize, fault);
}

// Step 2: the blob as a SignedData whose content is a SpcIndirectDataContent for a PE image.
bool DecodeSignature(Signature* signature, std::string* fault) {
  switch (DecodeSignedMessage(signature->blob, signature->blobSize, &signature->message)) {
    case DecodeVerdict::kDecoded:
      break;
    case DecodeVerdict::kNotPkcs7:
      *fault = "the signature blob is no PKCS#7 structure";
      return false;
    case DecodeVerdict::kNotSignedData:
      *fault = "the signature blob is no PKCS#7 SignedData";
      return false;
  }
  std::string contentType;
  GetSignedContent(*signature->message, &contentType, &signature->content);
  return ParseIndirectData(contentType, signature->content.data(), signature->content.size(),
                           &signature->indirect, fault);
}

// Step 3: the digest the signature holds is the image's.
bool CheckImageDigest(const uint8_t* view, const Signature& signature, SignatureCheck* check,
                      std::string* fault) {
  const IndirectData& indirect = signature.indirect;
  const DigestAlgorithmInfo* algorithm = FindDigestAlgorithm(indirect.digestOid);
  if (algorithm == nullptr) {
    *fault = "the signature names a digest algorithm this tool does not know (" +
             indirect.digestOid + ")";
    return false;
  }
  check->digestName = algorithm->name;
  check->digestOid = indirect.digestOid;
  std::vector<uint8_t> digest;
  if (!DigestCoverage(algorithm->algorithm, view, signature.coverage, &digest)) {
    *fault = "cannot compute the image digest with " + check->digestName;
    return false;
  }
  if (indirect.digestSize != digest.size() ||
      !std::equal(digest.begin(), digest.end(), indirect.digest)) {
    *fault = "image digest mismatch: the signature holds " + check->digestName + " " +
             HexText(indirect.digest, indirect.digestSize) + ", the file gives " +
             HexText(digest.data(), digest.size()) +
             ": a byte the signature covers was changed after signing";
    return false;
  }
  return true;
}

// Step 4: the signature over the content verifies with the signer's certificate.
bool CheckSignerSignature(Signature* signature, SignatureCheck* check, std::string* fault) {
  std::vector<uint8_t> subject;
  const SignerVerdict verdict =
      VerifySigner(signature->message.get(), signature->indirect.signedValue,
                   signature->indirect.signedValueSize, &subject);
  if (verdict == SignerVerdict::kNoSignerCertificate) {
    *fault = "the signature does not carry its signer's certificate";
    return false;
  }
  check->signer = FormatDistinguishedName(subject.data(), subject.size());
  if (verdict == SignerVerdict::kSignatureFails) {
    *fault = "the signature does not verify with the certificate of " + check->signer +
             ": the signed content or the signature was changed";
    return false;
  }
  return true;
}

// The certificates of the PEM file `caFile`.
bool ReadRoots(const std::string& caFile, std::vector<std::vector<uint8_t>>* roots,
               std::string* fault) {
  MappedFile file;
  std::string error;
  if (!file.Open(caFile, &error)) {
    *fault = "cannot read the CA file " + caFile + ": " + error;
    return false;
  }
  const std::string text(reinterpret_cast<const char*>(file.data()), file.size());
  switch (ReadPemCertificates(text, roots)) {
    case PemRead::kOk:
      // One DER SEQUENCE each, nothing behind it: crypto libraries differ on what they make of
      // trailing bytes, so neither is given any.
      for (const std::vector<uint8_t>& der : *roots) {
        DerElement certificate;
        if (!ReadWholeDerElement(der.data(), der.size(), kDerSequence, &certificate)) {
          *fault = "cannot read the CA file " + caFile + ": a certificate in it does not decode";
          return false;
        }
      }
      return true;
    case PemRead::kNoCertificate:
      *fault = "cannot read the CA file " + caFile + ": it holds no PEM certificate";
      return false;
    case PemRead::kMalformed:
      break;
  }
  *fault = "cannot read the CA file " + caFile + ": a PEM certificate in it is malformed";
  return false;
}

const char* ChainReason(ChainVerdict verdict) {
  switch (verdict) {
    case ChainVerdict::kNoChainToRoot:
      return "no chain of the signature's certificates ends in one of its roots";
    case ChainVerdict::kBadCertificateSignature:
      return "a certificate of the chain is not signed by its issuer";
    case ChainVerdict::kNotTimeValid:
      return "a certificate of the chain is expired or not yet valid";
    default:
      return "the chain does not verify";
  }
}

// Step 5: the signer leads to a root of `caFile`, and may sign code.
bool CheckTrust(const Signature& signature, const std::string& caFile, SignatureCheck* check,
                std::string* fault) {
  std::vector<std::vector<uint8_t>> roots;
  if (!ReadRoots(caFile, &roots, fault)) return false;
  const ChainVerdict verdict = CheckSignerChain(*signature.message, roots);
  switch (verdict) {
    case ChainVerdict::kTrusted:
      check->trustChecked = true;
      return true;
    case ChainVerdict::kBadRootCertificate:
      *fault = "cannot read the CA file " + caFile + ": a certificate in it does not decode";
      return false;
    case ChainVerdict::kNotForCodeSigning:
      *fault =
          "untrusted signer: the certificate of " + check->signer + " does not allow code signing";
      return false;
    default:
      *fault = "untrusted signer: the certificate of " + check->signer +
               " does not lead to a root in " + caFile + " (" + ChainReason(verdict) + ")";
      return false;
  }
}

}  // namespace

bool SignatureCheckAvailable() { return true; }

SignatureCheck CheckAuthenticodeSignature(const uint8_t* view, size_t length,
                                          const std::string& caFile) {
  SignatureCheck check;
  check.available = true;
  Signature signature;
  std::string fault;
  if (!FindSignature(view, length, &signature, &fault) || !DecodeSignature(&signature, &fault) ||
      !CheckImageDigest(view, signature, &check, &fault) ||
      !CheckSignerSignature(&signature, &check, &fault) ||
      (!caFile.empty() && !CheckTrust(signature, caFile, &check, &fault))) {
    check.faults.push_back(fault);
  }
  return check;
}

}  // namespace exestub::tool
