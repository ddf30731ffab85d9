// Text pieces the report writers share.
#pragma once
#include <cstdint>
#include <string>

namespace exestub::tool {

// printf into a std::string.
[[nodiscard]] std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A FILETIME as "YYYY-MM-DDTHH:MM:SSZ" (UTC, whole seconds).
[[nodiscard]] std::string FileTimeText(uint64_t fileTime);

}  // namespace exestub::tool
