// The readers of what a user hands the signature check as text or a signer as DER, over any
// bytes: the CA file's PEM certificates and the signer's distinguished name. Neither reads past
// its input; the name is "?" or text without a line break, and a PEM file read whole gives one
// or more certificates, none empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "authenticode/certificate_text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace exestub::tool;
  const std::string name = FormatDistinguishedName(data, size);
  FUZZ_CHECK(name.find('\n') == std::string::npos && name.find('\r') == std::string::npos);
  std::vector<std::vector<uint8_t>> certificates;
  const PemRead read =
      ReadPemCertificates(std::string(reinterpret_cast<const char*>(data), size), &certificates);
  FUZZ_CHECK(read != PemRead::kOk || !certificates.empty());
  for (const std::vector<uint8_t>& certificate : certificates) {
    FUZZ_CHECK(!certificate.empty());
    // A certificate's bytes go on to the name printer as well.
    const std::string text = FormatDistinguishedName(certificate.data(), certificate.size());
    FUZZ_CHECK(text.find('\n') == std::string::npos);
  }
  return 0;
}
