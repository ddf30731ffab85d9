// The stand-in for Linux builds without OpenSSL: every check reports
// that this build cannot check signatures.
#include "authenticode/authenticode_check.h"

namespace exestub::tool {

bool SignatureCheckAvailable() { return false; }

SignatureCheck CheckAuthenticodeSignature(const uint8_t*, size_t, const std::string&) {
  SignatureCheck check;
  check.faults.push_back(
      "this build of exestub-tool cannot check signatures (it was built without OpenSSL): use "
      "osslsigncode verify, or a build with OpenSSL");
  return check;
}

}  // namespace exestub::tool
