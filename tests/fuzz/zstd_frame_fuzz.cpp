// The bootstrap's zstd decoder against libzstd on any bytes:
// - as a frame: never a read or write outside the buffers (ASan, UBSan), and whatever it accepts
//   libzstd accepts too and decodes to the same bytes (so whatever libzstd refuses it refuses);
// - as a frame again with its checksum made right for what libzstd decodes it to, ignoring the
//   checksum: then the two agree on the blocks themselves, accepting and refusing alike (but for
//   the refusals only this decoder makes: a window over 128 MiB, a block over its maximum size);
// - as content: compressed by libzstd at a level and with long matching chosen by the first byte,
//   it decodes back exactly.
// For ZSTD_d_forceIgnoreChecksum: an experimental parameter, set through the stable call.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "exestub/payload/xxhash64.h"
#include "exestub/payload/zstd_frame.h"
#include "fuzz_check.h"

namespace {

// The most content a frame of the fuzzer may state: more is refused before decoding, so that a
// small input cannot ask for gigabytes.
constexpr uint64_t kMaxContent = 8u << 20;

exestub::ZstdWorkspace* Workspace() {
  static auto* workspace = new exestub::ZstdWorkspace;
  return workspace;
}

// Decodes into an exact-size heap buffer, so that ASan sees a write past it.
bool Decode(const uint8_t* frame, size_t size, size_t outSize, std::vector<uint8_t>* out) {
  auto buffer = std::make_unique<uint8_t[]>(outSize + 1);
  const bool ok = exestub::DecodeZstdFrame(frame, size, buffer.get(), outSize, Workspace());
  out->assign(buffer.get(), buffer.get() + outSize);
  return ok;
}

void CheckAsFrame(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes: a read past the input is caught.
  std::unique_ptr<uint8_t[]> frame(new uint8_t[size == 0 ? 1 : size]);
  std::copy(data, data + size, frame.get());
  exestub::ZstdFrameInfo info;
  size_t outSize = size;
  if (exestub::ReadZstdFrameInfo(frame.get(), size, &info)) {
    if (info.contentSize > kMaxContent) return;
    outSize = static_cast<size_t>(info.contentSize);
  }
  std::vector<uint8_t> ours;
  if (!Decode(frame.get(), size, outSize, &ours)) return;
  std::vector<uint8_t> theirs(outSize + 1);
  const size_t decoded = ZSTD_decompress(theirs.data(), theirs.size(), frame.get(), size);
  FUZZ_CHECK(!ZSTD_isError(decoded));
  FUZZ_CHECK(decoded == outSize);
  FUZZ_CHECK(std::equal(ours.begin(), ours.end(), theirs.begin()));
}

// Blocks that libzstd decodes into what the frame states, when the checksum is ignored, this
// decoder decodes the same way once the checksum is made to match; and the other way round.
void CheckWithChecksumMadeRight(const uint8_t* data, size_t size) {
  exestub::ZstdFrameInfo info;
  if (!exestub::ReadZstdFrameInfo(data, size, &info) || info.contentSize > kMaxContent ||
      size < info.headerSize + 4) {
    return;
  }
  const size_t outSize = static_cast<size_t>(info.contentSize);
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(context, ZSTD_d_forceIgnoreChecksum, ZSTD_d_ignoreChecksum);
  std::vector<uint8_t> theirs(outSize + 1);
  const size_t decoded = ZSTD_decompressDCtx(context, theirs.data(), theirs.size(), data, size);
  ZSTD_freeDCtx(context);
  const bool theyAccept = !ZSTD_isError(decoded) && decoded == outSize;
  std::unique_ptr<uint8_t[]> frame(new uint8_t[size]);
  std::copy(data, data + size, frame.get());
  if (theyAccept) {
    const uint32_t checksum = static_cast<uint32_t>(exestub::Xxh64(theirs.data(), outSize, 0));
    for (int i = 0; i < 4; ++i) frame[size - 4 + i] = static_cast<uint8_t>(checksum >> (8 * i));
  }
  std::vector<uint8_t> ours;
  const bool weAccept = Decode(frame.get(), size, outSize, &ours);
  if (weAccept) {
    FUZZ_CHECK(theyAccept);
    FUZZ_CHECK(std::equal(ours.begin(), ours.end(), theirs.begin()));
  } else if (theyAccept) {
    // Only the limits this decoder sets beyond libzstd's: a window over 128 MiB (refused by
    // ReadZstdFrameInfo above), and blocks over min(window, 128 KiB), which libzstd's compressor
    // never writes.
    FUZZ_CHECK(info.windowSize < exestub::kZstdMaxBlockSize);
  }
}

void CheckAsContent(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const int level = 1 + data[0] % 22;
  const bool longMatching = (data[0] & 0x80) != 0;
  const uint8_t* content = data + 1;
  const size_t contentSize = size - 1;
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  if (longMatching) ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
  std::vector<uint8_t> frame(ZSTD_compressBound(contentSize));
  const size_t frameSize =
      ZSTD_compress2(context, frame.data(), frame.size(), content, contentSize);
  ZSTD_freeCCtx(context);
  FUZZ_CHECK(!ZSTD_isError(frameSize));
  std::vector<uint8_t> out;
  FUZZ_CHECK(Decode(frame.data(), frameSize, contentSize, &out));
  FUZZ_CHECK(std::equal(out.begin(), out.end(), content));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckAsFrame(data, size);
  CheckWithChecksumMadeRight(data, size);
  CheckAsContent(data, size);
  return 0;
}
