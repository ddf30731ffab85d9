// The signature check over any file bytes: whatever the certificate table holds (a cut or changed
// signature, DER lengths that lie, a SpcIndirectDataContent of the wrong shape), the check reads
// only inside the file, reports at least one fault unless the signature verifies, and never
// crashes; the portable readers and the crypto library decode, in that order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "authenticode/authenticode_check.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace exestub::tool;
  const SignatureCheck check = CheckAuthenticodeSignature(data, size, "");
  FUZZ_CHECK(check.available);
  FUZZ_CHECK(!check.trustChecked);
  for (const std::string& fault : check.faults) FUZZ_CHECK(!fault.empty());
  // A verifying signature names its digest and its signer.
  FUZZ_CHECK(!check.faults.empty() || (!check.digestName.empty() && !check.signer.empty()));
  return 0;
}
