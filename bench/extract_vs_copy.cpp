// Times ExtractPayload on a bootstrap image against copying the same files with CopyFileW, run
// after run, interleaved, each into a fresh folder; prints the median and the fastest of each.
// Started by bench/extract_vs_copy.sh, which links it with the build's own payload libraries.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "exestub/payload/extract_payload.h"

namespace {

// Scales the tick difference by the counter's frequency: 25,000 ticks at 10,000,000 per second
// make 2.5 ms. Multiplying by 1000.0 first keeps the arithmetic in floating point.
double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

// Returns bare names, not paths, and leaves out subfolders. A folder that cannot be searched gives
// the same empty list as one without files.
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already filled in the first entry, so it is handled before FindNextFileW is
  // asked for another.
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// FilesIn has finished its search before the first deletion. RemoveDirectoryW takes only an empty
// directory, so a subfolder would keep the folder in place.
void RemoveFolder(const std::wstring& folder) {
  for (const std::wstring& name : FilesIn(folder)) DeleteFileW((folder + L"\\" + name).c_str());
  RemoveDirectoryW(folder.c_str());
}

// Sorts its own copy of the times, which must hold at least one. An even number of runs reports
// the upper middle one: of 4, the third fastest.
void Report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-32s median %8.2f ms   fastest %8.2f ms   (%zu runs)\n", what,
              times[times.size() / 2], times.front(), times.size());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: extract_vs_copy IMAGE SOURCE_FOLDER WORK_FOLDER RUNS\n");
    return 2;
  }
  const std::wstring image = argv[1];
  const std::wstring sources = argv[2];
  const std::wstring work = argv[3];
  const int runs = _wtoi(argv[4]);
  const std::vector<std::wstring> names = FilesIn(sources);
  std::printf("image %ls, %zu files in %ls\n", image.c_str(), names.size(), sources.c_str());

  std::vector<double> extracting;
  std::vector<double> copying;
  // Run 0 warms the file cache and Wine's loader and is not counted.
  for (int run = 0; run <= runs; ++run) {
    const std::wstring extractTo = work + L"\\e" + std::to_wstring(run);
    const std::wstring copyTo = work + L"\\c" + std::to_wstring(run);
    CreateDirectoryW(extractTo.c_str(), nullptr);
    CreateDirectoryW(copyTo.c_str(), nullptr);

    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    exestub::CreatedFiles files;
    const exestub::HResult result =
        exestub::ExtractPayload(image.c_str(), extractTo.c_str(), &files);
    // Closing the extracted files counts towards the extraction's time, because CopyFileW also
    // closes its files before it returns.
    files.CloseAll();
    QueryPerformanceCounter(&end);
    if (result < 0) {
      std::fprintf(stderr, "ExtractPayload failed: 0x%08lx\n", static_cast<unsigned long>(result));
      return 1;
    }
    if (run > 0) extracting.push_back(Milliseconds(start, end));

    QueryPerformanceCounter(&start);
    for (const std::wstring& name : names) {
      if (!CopyFileW((sources + L"\\" + name).c_str(), (copyTo + L"\\" + name).c_str(), FALSE)) {
        std::fprintf(stderr, "CopyFileW failed: %lu\n", GetLastError());
        return 1;
      }
    }
    QueryPerformanceCounter(&end);
    if (run > 0) copying.push_back(Milliseconds(start, end));

    // Both folders are removed after the second clock reading, so the clean-up is in neither time.
    RemoveFolder(extractTo);
    RemoveFolder(copyTo);
  }
  Report("ExtractPayload (23 records)", extracting);
  Report("CopyFileW of the same files", copying);
  return 0;
}
