// Text pieces the report writers share.
#pragma once
#include <cstdint>
#include <string>

namespace exestub::tool {

// mingw-w64's C++ headers select its C99 printf family (%zu, %llu), but GCC checks a plain
// `printf` format by the Microsoft run-time's rules there, which know no %zu.
#ifdef __MINGW32__
#define EXESTUB_PRINTF_FORMAT gnu_printf
#else
#define EXESTUB_PRINTF_FORMAT printf
#endif

// printf into a std::string.
[[nodiscard]] std::string Printf(const char* format, ...)
    __attribute__((format(EXESTUB_PRINTF_FORMAT, 1, 2)));

// A FILETIME as "YYYY-MM-DDTHH:MM:SSZ" (UTC, whole seconds).
[[nodiscard]] std::string FileTimeText(uint64_t fileTime);

}  // namespace exestub::tool
