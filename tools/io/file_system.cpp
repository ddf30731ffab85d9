// The parts of the file-access layer that are the same on every platform.
#include "io/file_system.h"

namespace exestub::tool {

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
