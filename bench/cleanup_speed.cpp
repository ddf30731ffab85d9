// Times a failed run's cleanup against the writing of the files it removes, on one directory of
// many files (10,001 by default), with the bootstrap's own code: the files written one by one as
// the extraction writes them (WritePayloadFile, each kept open), then removed by
// RemoveFailedRunDirectory, once while the files are still held (a failed extraction) and once
// after they were handed over (a failed launch). Prints the medians of RUNS runs; a measurement,
// not a test.
//   cleanup_speed.exe WORK_FOLDER [FILES] [RUNS]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exestub/handoff/held_directory_win.h"
#include "exestub/handoff/scratch_cleanup.h"
#include "exestub/payload/created_files_win.h"
#include "exestub/payload/payload_file_win.h"

namespace {

double Milliseconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Timing {
  double write = 0;
  double handOver = 0;
  double cleanup = 0;
};

// Writes `count` small files into a new held directory, then removes it as a failed run does.
bool TimeOneRun(const std::wstring& directory, int count, bool handOver, Timing* timing) {
  if (!CreateDirectoryW(directory.c_str(), nullptr)) return false;
  exestub::HeldDirectory held;
  if (exestub::HoldEmptyDirectory(directory.c_str(), &held) != 0) return false;
  exestub::CreatedFiles files;
  static const uint8_t kData[64] = {};
  wchar_t saved[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, saved);
  if (!SetCurrentDirectoryW(directory.c_str())) return false;

  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < count; ++i) {
    char name[32];
    const int length = std::snprintf(name, sizeof name, "file%05d.bin", i);
    exestub::PayloadRecord record;
    record.name = reinterpret_cast<const uint8_t*>(name);
    record.nameLength = static_cast<uint16_t>(length);
    record.data = kData;
    record.dataSize = sizeof kData;
    if (exestub::WritePayloadFile(record, &files) != 0) {
      std::fprintf(stderr, "writing file %d failed: %lu\n", i, GetLastError());
      SetCurrentDirectoryW(saved);
      return false;
    }
  }
  QueryPerformanceCounter(&end);
  SetCurrentDirectoryW(saved);
  timing->write = Milliseconds(start, end);

  if (handOver) {
    QueryPerformanceCounter(&start);
    exestub::HandOverCreatedFiles(directory.c_str(), &files);
    QueryPerformanceCounter(&end);
    timing->handOver = Milliseconds(start, end);
  }
  QueryPerformanceCounter(&start);
  exestub::RemoveFailedRunDirectory(directory.c_str(), &files, &held);
  QueryPerformanceCounter(&end);
  timing->cleanup = Milliseconds(start, end);
  if (GetFileAttributesW(directory.c_str()) != INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "the directory %ls is still there\n", directory.c_str());
    return false;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cleanup_speed.exe WORK_FOLDER [FILES] [RUNS]\n");
    return 2;
  }
  const std::wstring work = argv[1];
  const int count = argc > 2 ? _wtoi(argv[2]) : 10001;
  const int runs = argc > 3 ? _wtoi(argv[3]) : 3;
  std::printf("%d files of 64 bytes, median of %d runs (ms)\n\n", count, runs);
  std::printf("| failed run | write the files | hand-over | cleanup | cleanup / write |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (const bool handOver : {false, true}) {
    std::vector<double> write, handed, cleanup;
    for (int run = 0; run < runs; ++run) {
      Timing timing;
      const std::wstring directory =
          work + L"\\bis" + std::to_wstring(run) + (handOver ? L"h" : L"e");
      if (!TimeOneRun(directory, count, handOver, &timing)) return 1;
      write.push_back(timing.write);
      handed.push_back(timing.handOver);
      cleanup.push_back(timing.cleanup);
    }
    std::printf("| %s | %.0f | %.0f | %.0f | %.3f |\n",
                handOver ? "at the launch (files handed over)" : "in the extraction (files held)",
                Median(write), Median(handed), Median(cleanup), Median(cleanup) / Median(write));
  }
  return 0;
}
