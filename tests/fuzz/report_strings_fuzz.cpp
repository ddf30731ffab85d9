// The strings file reader and the failure report's checks over any bytes, as `exestub-tool build
// --strings` and verify use them: no crash, text that reads as UTF-8 converts back to the same
// bytes, and the template check holds on whatever the bytes make as UTF-16.
#include <cstddef>
#include <cstdint>
#include <string>

#include "edition/report_strings.h"
#include "fuzz_check.h"
#include "pe/resource_directory.h"

using namespace exestub::tool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReportStrings strings;
  std::string error;
  if (!ReadReportStrings(text, &strings, &error)) FUZZ_CHECK(!error.empty());

  std::u16string units;
  if (Utf16FromUtf8(text, &units)) FUZZ_CHECK(Utf8FromUtf16(units) == text);

  std::u16string raw;
  for (size_t i = 0; i + 1 < size; i += 2) raw.push_back(char16_t(data[i] | data[i + 1] << 8));
  const std::string fault = MessageTemplateFault(raw);
  // Accepted templates fit the bootstrap's buffer and hold no zero unit.
  if (fault.empty()) FUZZ_CHECK(!raw.empty() && raw.size() < 256 && raw.find(u'\0') == raw.npos);
  (void)CaptionFault(raw);
  return 0;
}
