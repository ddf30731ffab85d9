/*
 * Builds report strings: Printf measures its output before writing it, and FileTimeText splits a
 * time count into date and clock fields and formats them through Printf.
 */
#include "cli/report_format.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace exestub::tool {

std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up `args`, so the writing pass needs a copy of its own.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A negative length, vsnprintf's error result, gives an empty string.
  std::string out(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The extra byte is the string's own terminator, which vsnprintf overwrites with another zero.
  std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

std::string FileTimeText(uint64_t fileTime) {
  // 100-nanosecond intervals since 1601-01-01; days since then to a civil date (proleptic
  // Gregorian), counted from 0000-03-01 so that the leap day ends each year.
  const uint64_t seconds = fileTime / 10000000;
  const uint64_t days1601 = seconds / 86400;
  const uint64_t daySeconds = seconds % 86400;
  // 0000-03-01 to 1601-01-01 is 584694 days.
  const uint64_t days = days1601 + 584694;
  // An era is 400 years. For fileTime 0, days is 584694: era 4, dayOfEra 306, yearOfEra 0,
  // monthIndex 10, day 1, month 1, year 1601.
  const uint64_t era = days / 146097;
  const uint64_t dayOfEra = days % 146097;
  const uint64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const uint64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const uint64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const uint64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February belong to the year that began the March before, hence the added 1.
  const uint64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return Printf("%04" PRIu64 "-%02" PRIu64 "-%02" PRIu64 "T%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64
                "Z",
                year, month, day, daySeconds / 3600, daySeconds / 60 % 60, daySeconds % 60);
}

}  // namespace exestub::tool
