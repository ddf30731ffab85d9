// The fuzz targets as plain programs: without libFuzzer, this main runs LLVMFuzzerTestOneInput once
// for every file named on the command line, and for every file inside a named folder (one level, in
// name order). A crash or a sanitizer report ends the program as it would end the fuzzer; otherwise
// it prints how many inputs it replayed and exits 0.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Files of a folder, skipping dot files, in name order so that runs replay alike.
std::vector<std::string> FolderFiles(const std::string& folder) {
  std::vector<std::string> files;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string path = folder + "/" + entry->d_name;
      if (!IsDirectory(path)) files.push_back(path);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool Replay(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  // An exact-size heap copy, as libFuzzer gives: a read one byte past the end is caught.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  uint8_t* input = new uint8_t[bytes.size()];
  std::copy(bytes.begin(), bytes.end(), input);
  LLVMFuzzerTestOneInput(input, bytes.size());
  delete[] input;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  size_t replayed = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // libFuzzer's own flags (-runs=..., -max_len=...) are accepted and ignored.
    if (argument.size() > 1 && argument[0] == '-') continue;
    const std::vector<std::string> files =
        IsDirectory(argument) ? FolderFiles(argument) : std::vector<std::string>{argument};
    for (const std::string& file : files) {
      ok = Replay(file) && ok;
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return ok ? 0 : 1;
}
