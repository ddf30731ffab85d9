/*
 * Compares the dotted identifier with two digests and answers with a refusal text or an empty
 * string; an identifier that is neither of them gets the empty string too.
 */
#include "authenticode/digest_policy.h"

namespace exestub::tool {
namespace {

constexpr char kMd5Oid[] = "1.2.840.113549.2.5";
constexpr char kSha1Oid[] = "1.3.14.3.2.26";

}  // namespace

std::string DigestAlgorithmFault(const std::string& oid, bool allowSha1) {
  if (oid == kMd5Oid) {
    return "the image digest is MD5, which no longer protects a signature: refused";
  }
  if (oid == kSha1Oid && !allowSha1) {
    return "the image digest is SHA-1, which no longer protects a signature: refused "
           "(--allow-sha1 takes it)";
  }
  return "";
}

}  // namespace exestub::tool
