// Files in the user's temp folder for the tests of the file readers: one that holds given bytes
// for as long as its owner lives, and a name that no file has.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace exestub::test {

// A file of a fresh name (GetTempFileNameW) in the temp folder holding `bytes` (none: an empty
// file), written and closed by the constructor and deleted by the destructor.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes = {});
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const wchar_t* path() const { return path_.c_str(); }

 private:
  std::wstring path_;
};

// A file that does not exist, in a folder that does (a missing folder gives error 3, not 2).
std::wstring MissingFile();

}  // namespace exestub::test
