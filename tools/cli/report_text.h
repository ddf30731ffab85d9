// The image report as lines of text, for a person (inspect).
#pragma once
#include <string>

#include "edition/image_report.h"

namespace exestub::tool {

// The report of the image at `path` as lines of text, for a person.
[[nodiscard]] std::string FormatReportText(const std::string& path, const ImageReport& report);

}  // namespace exestub::tool
