// Decode speed of the bootstrap's zstd decoder against libzstd's on the same frame, in one
// process, runs interleaved: zstd_decode_speed FRAME [RUNS]. Prints each decoder's median MB/s
// (decoded bytes per second) and their ratio. Built for i686 Windows and run under Wine, it
// measures the decoder as the bootstrap runs it.
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "exestub/payload/zstd_frame.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Sorts a copy, so the caller's order stays. Index size / 2 is the fourth of 7 values and the
// upper middle of an even number; the vector must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zstd_decode_speed FRAME [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  // atoi gives 0 for text that is no number, so that is refused here too. At least one run also
  // keeps Median's vector from being empty.
  if (runs < 1) {
    std::fprintf(stderr, "zstd_decode_speed: RUNS must be 1 or more\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> frame((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  exestub::ZstdFrameInfo info;
  // A file that could not be opened arrives here as zero bytes, since the stream itself is not
  // checked.
  if (!exestub::ReadZstdFrameInfo(frame.data(), frame.size(), &info)) {
    std::fprintf(stderr, "zstd_decode_speed: %s is no frame the bootstrap decodes\n", argv[1]);
    return 1;
  }
  const size_t size = static_cast<size_t>(info.contentSize);
  // Both buffers are zero-filled before any clock starts, so neither decoder is charged for the
  // first touch of its output pages.
  std::vector<uint8_t> ours(size), theirs(size);
  // The workspace and the libzstd context are made once and reused, which keeps their allocation
  // out of the times.
  auto workspace = std::make_unique<exestub::ZstdWorkspace>();
  ZSTD_DCtx* context = ZSTD_createDCtx();
  std::vector<double> oursSeconds, theirsSeconds;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (!exestub::DecodeZstdFrame(frame.data(), frame.size(), ours.data(), size, workspace.get())) {
      std::fprintf(stderr, "zstd_decode_speed: our decoder refused the frame\n");
      return 1;
    }
    oursSeconds.push_back(Seconds(start));
    start = std::chrono::steady_clock::now();
    const size_t decoded =
        ZSTD_decompressDCtx(context, theirs.data(), size, frame.data(), frame.size());
    theirsSeconds.push_back(Seconds(start));
    // The return value is either a byte count or an error code, so both are tested.
    if (ZSTD_isError(decoded) || decoded != size) {
      std::fprintf(stderr, "zstd_decode_speed: libzstd refused the frame\n");
      return 1;
    }
  }
  ZSTD_freeDCtx(context);
  // Compares what the last run left in the two buffers.
  if (ours != theirs) {
    std::fprintf(stderr, "zstd_decode_speed: the decoders disagree\n");
    return 1;
  }
  // Megabytes are decimal: 50,000,000 bytes at a median of 0.25 s give 200 MB/s.
  const double mb = static_cast<double>(size) / 1e6;
  const double oursRate = mb / Median(oursSeconds);
  const double theirsRate = mb / Median(theirsSeconds);
  std::printf("frame %zu -> %zu bytes, %d runs\n", frame.size(), size, runs);
  std::printf("ours    %8.1f MB/s\nlibzstd %8.1f MB/s\nratio   %8.2f\n", oursRate, theirsRate,
              oursRate / theirsRate);
  return 0;
}
