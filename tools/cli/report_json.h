// The image report as one JSON object (inspect --json).
#pragma once
#include <string>

#include "edition/image_report.h"

namespace exestub::tool {

// The report of the image at `path` as one JSON object (8-bit names and texts as Latin-1).
[[nodiscard]] std::string FormatReportJson(const std::string& path, const ImageReport& report);

}  // namespace exestub::tool
