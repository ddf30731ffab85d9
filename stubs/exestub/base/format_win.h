// The bootstrap's one text formatter: FormatMessageW over a template string and an array of
// inserts (%1!s!, %2!x!, ...), never over a message table or a va_list.
#pragma once
#include <windows.h>

namespace exestub {

constexpr DWORD kFormatFlags = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY;

// Formats `pattern` with `inserts` into `buffer`, which holds `capacity` characters. Returns true
// when the result has 1 to `limit` - 1 characters (`limit` at most `capacity`), terminated. Returns
// false with `buffer` empty and the last error set otherwise: FormatMessageW's own when it failed
// (ERROR_INSUFFICIENT_BUFFER for a result that does not fit `capacity` with its terminator), and
// ERROR_BAD_PATHNAME when the result reaches `limit`, since the texts that have a limit below their
// capacity are paths. The whole buffer is cleared to zeros before the call.
[[nodiscard]] bool FormatInto(const wchar_t* pattern, const DWORD_PTR* inserts, wchar_t* buffer,
                              DWORD capacity, DWORD limit);

}  // namespace exestub
