// The image report as one JSON object (inspect --json).
#pragma once
#include <string>
#include <vector>

#include "authenticode/authenticode_check.h"
#include "edition/image_report.h"

namespace exestub::tool {

// The report of the image at `path` as one JSON object (8-bit names and texts as Latin-1).
[[nodiscard]] std::string FormatReportJson(const std::string& path, const ImageReport& report);

// What verify found, as one JSON object: {"path", "ok", "faults": [...], "signature"}, the
// signature null when it was not checked, else {"digest", "signer", "trustChecked", "caFile"}.
[[nodiscard]] std::string FormatVerifyJson(const std::string& path,
                                           const std::vector<std::string>& faults,
                                           const SignatureCheck* signature,
                                           const std::string& caFile);

}  // namespace exestub::tool
