#include "exestub/base/format_win.h"

namespace exestub {

bool FormatInto(const wchar_t* pattern, const DWORD_PTR* inserts, wchar_t* buffer, DWORD capacity,
                DWORD limit) {
  // Cleared first, so that nothing of an earlier text stands behind the result.
  for (DWORD i = 0; i < capacity; ++i) buffer[i] = 0;
  // FormatMessageW reads the array and leaves it as it is; its parameter is not const.
  const DWORD length = FormatMessageW(kFormatFlags, pattern, 0, 0, buffer, capacity,
                                      reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(inserts)));
  if (length != 0 && length < limit) return true;
  if (length != 0) SetLastError(ERROR_BAD_PATHNAME);
  buffer[0] = 0;
  return false;
}

}  // namespace exestub
