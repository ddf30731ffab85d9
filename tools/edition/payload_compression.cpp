/*
 * Packs the payload files into one container: a fixed header followed by a single zstd frame of
 * all records. CompressPayload works out the total size first, because the window, the container
 * header and the size pledged to libzstd all depend on it, then streams each record's header, name
 * and data through FrameWriter. Input is read in pieces, while the compressed output grows in one
 * vector in memory. That vector reaches the caller only after the frame is finished, so a failure
 * leaves `*container` as it was.
 */
#include "edition/payload_compression.h"

#include <zstd.h>

#include <memory>

#include "exestub/base/edition_contract.h"
#include "exestub/payload/payload_container.h"
#include "exestub/payload/payload_record.h"
#include "io/file_system.h"

namespace exestub::tool {
namespace {

// Input is handed to libzstd in pieces of this size, on every platform the same, so that the
// frame does not depend on how a system reads files.
constexpr size_t kPieceSize = size_t{1} << 20;
// zstd's smallest window, 1 KiB.
constexpr unsigned kMinWindowLog = 10;

// Lets unique_ptr free the context on every path, including the many early returns of
// CompressPayload.
struct ContextRelease {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using Context = std::unique_ptr<ZSTD_CCtx, ContextRelease>;

// Returns false so that a caller can set the reason and fail in one statement.
bool Refuse(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

bool Set(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value, std::string* error) {
  const size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
  if (ZSTD_isError(result)) return Refuse(error, std::string("zstd: ") + ZSTD_getErrorName(result));
  return true;
}

// Appends to `out` behind whatever it already holds, which is how the frame lands after the
// container header. It owns neither pointer; both must outlive it.
class FrameWriter {
 public:
  FrameWriter(ZSTD_CCtx* context, std::vector<uint8_t>* out) : context_(context), out_(out) {}

  // Compresses `size` bytes at `data`; with `end`, also finishes the frame.
  bool Feed(const uint8_t* data, size_t size, bool end, std::string* error) {
    // libzstd advances `in.pos` as it consumes input, so this stands outside the loop: a new
    // buffer on each pass would feed the same bytes again.
    ZSTD_inBuffer in = {data, size, 0};
    const ZSTD_EndDirective mode = end ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      const size_t before = out_->size();
      // Room is added for one full output step, then cut back to what was written: with 16 bytes
      // present and 500 produced, the vector ends at 516.
      out_->resize(before + ZSTD_CStreamOutSize());
      ZSTD_outBuffer buffer = {out_->data() + before, out_->size() - before, 0};
      const size_t left = ZSTD_compressStream2(context_, &buffer, &in, mode);
      out_->resize(before + buffer.pos);
      if (ZSTD_isError(left)) {
        return Refuse(error, std::string("zstd: ") + ZSTD_getErrorName(left));
      }
      // The two modes finish differently. With ZSTD_e_end a result of 0 means the frame is fully
      // flushed. With ZSTD_e_continue the result is only a hint, so the sign of completion is that
      // all input was taken; output may still wait inside the context.
      if (end ? left == 0 : in.pos == in.size) return true;
    }
  }

  // Never ends the frame, since more records may follow. A file of 2.5 MiB goes in as pieces of 1,
  // 1 and 0.5 MiB.
  bool FeedPieces(const uint8_t* data, uint64_t size, std::string* error) {
    for (uint64_t done = 0; done < size;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPieceSize, size - done));
      if (!Feed(data + done, piece, false, error)) return false;
      done += piece;
    }
    return true;
  }

 private:
  ZSTD_CCtx* context_;
  std::vector<uint8_t>* out_;
};

}  // namespace

// 1000 bytes give 10, 1025 give 11, 5,000,000 give 23, and anything above 2^26 bytes gives 27.
unsigned FittedWindowLog(uint64_t decodedSize) {
  unsigned log = kMinWindowLog;
  while (log < kMaxWindowLog && (uint64_t{1} << log) < decodedSize) ++log;
  return log;
}

// Must count exactly the bytes that CompressPayload feeds, as that sum is pledged to libzstd.
uint64_t PackedRecordsSize(const std::vector<PayloadFile>& payload) {
  uint64_t total = 0;
  for (const PayloadFile& file : payload)
    total += kPayloadHeaderSize + file.name.size() + file.size;
  return total;
}

bool CompressPayload(const std::vector<PayloadFile>& payload, int level,
                     std::vector<uint8_t>* container, std::string* error) {
  // libzstd also takes negative levels, so it would not refuse all of these itself.
  if (level < kMinCompressionLevel || level > kMaxCompressionLevel) {
    return Refuse(error, "compression level " + std::to_string(level) + " is not 1 to 22");
  }
  const uint64_t decodedSize = PackedRecordsSize(payload);
  Context context(ZSTD_createCCtx());
  if (!context) return Refuse(error, "zstd: out of memory");
  ZSTD_CCtx* c = context.get();
  // The window is set explicitly because the level would otherwise choose one. The first call that
  // fails ends the chain and leaves its message in `*error`.
  if (!Set(c, ZSTD_c_compressionLevel, level, error) ||
      !Set(c, ZSTD_c_windowLog, static_cast<int>(FittedWindowLog(decodedSize)), error) ||
      !Set(c, ZSTD_c_enableLongDistanceMatching, 1, error) ||
      !Set(c, ZSTD_c_contentSizeFlag, 1, error) || !Set(c, ZSTD_c_checksumFlag, 1, error) ||
      !Set(c, ZSTD_c_dictIDFlag, 0, error) || !Set(c, ZSTD_c_nbWorkers, 0, error)) {
    return false;
  }
  // Has to precede the first byte of input. A streamed frame can state its content size only if it
  // is known up front, and libzstd fails the frame when the bytes fed differ from the pledge.
  const size_t pledged = ZSTD_CCtx_setPledgedSrcSize(c, decodedSize);
  if (ZSTD_isError(pledged))
    return Refuse(error, std::string("zstd: ") + ZSTD_getErrorName(pledged));

  std::vector<uint8_t> out(kContainerHeaderSize);
  WritePayloadContainerHeader(out.data(), decodedSize);
  FrameWriter writer(c, &out);
  for (const PayloadFile& file : payload) {
    uint8_t header[kPayloadHeaderSize];
    // The cast of the size loses nothing, as Examine refuses files above UINT32_MAX bytes.
    WritePayloadHeader(header, file.fileTime, static_cast<uint32_t>(file.size),
                       static_cast<uint16_t>(file.name.size()));
    if (!writer.Feed(header, sizeof header, false, error) ||
        !writer.Feed(reinterpret_cast<const uint8_t*>(file.name.data()), file.name.size(), false,
                     error)) {
      return false;
    }
    // An empty file is complete with its header and name; there is no data to map.
    if (file.size == 0) continue;
    // The file examined, never through a link: a link or another file swapped in since is refused.
    MappedFile view;
    if (!view.Open(file.path, error, false)) return false;
    // The size went into the record header and into the pledge before the file was opened here, so
    // a file of another length would make both untrue.
    if (view.info().identity != file.identity || view.size() != file.size) {
      return Refuse(error, file.path + ": changed since it was examined");
    }
    if (!writer.FeedPieces(view.data(), file.size, error)) return false;
  }
  // Ends the frame without new input: this flushes what libzstd still holds and writes the
  // checksum.
  if (!writer.Feed(nullptr, 0, true, error)) return false;
  *container = std::move(out);
  return true;
}

}  // namespace exestub::tool
