// The parts of the file-access layer that are the same on every platform.
#include "io/file_system.h"

namespace exestub::tool {

bool IsPendingFileName(const std::string& name) {
  constexpr char kPrefix[] = ".exestub-";
  constexpr char kSuffix[] = ".tmp";
  constexpr size_t kPrefixSize = sizeof kPrefix - 1;
  constexpr size_t kLetters = 8;
  // The length test comes first: with 9 + 8 + 4 = 21 characters assured, as in
  // ".exestub-a1b2c3d4.tmp", the suffix comparison at 17 and the loop stay inside the name.
  if (name.size() != kPrefixSize + kLetters + sizeof kSuffix - 1 ||
      name.compare(0, kPrefixSize, kPrefix) != 0 ||
      name.compare(kPrefixSize + kLetters, std::string::npos, kSuffix) != 0) {
    return false;
  }
  for (size_t i = kPrefixSize; i < kPrefixSize + kLetters; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Writes in parts from one shared zero block: 70000 bytes go out as 65536 and 4464. A count of 0
// writes nothing and succeeds.
bool PendingFile::WriteZeros(uint64_t count, std::string* error) {
  static const uint8_t kZeros[65536] = {};
  while (count > 0) {
    const size_t part = count < sizeof kZeros ? static_cast<size_t>(count) : sizeof kZeros;
    if (!Write(kZeros, part, error)) return false;
    count -= part;
  }
  return true;
}

}  // namespace exestub::tool
