// The payload of a compressed edition: its records back to back, compressed by libzstd into the
// container that RT_RCDATA 1000 holds (the layout is in exestub/base/edition_contract.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "edition/payload_inputs.h"

namespace exestub::tool {

constexpr int kDefaultCompressionLevel = 19;
constexpr int kMinCompressionLevel = 1;
constexpr int kMaxCompressionLevel = 22;
// The largest window the compressor uses, and so the most a decoder must keep in reach: 128 MiB,
// as zstd's own long-distance mode.
constexpr unsigned kMaxWindowLog = 27;

// The window for `decodedSize` bytes: the smallest power of two that holds them all (at least
// 1 KiB), at most 2^kMaxWindowLog. A window past the payload buys nothing and costs the
// compressor memory.
[[nodiscard]] unsigned FittedWindowLog(uint64_t decodedSize);

// The bytes `payload` makes as records back to back: header, name and data per file.
[[nodiscard]] uint64_t PackedRecordsSize(const std::vector<PayloadFile>& payload);

// Compresses the records of `payload` (as ExaminePayload gave them, the updater first) at `level`
// (1 to 22) into `*container`: the 16-byte header, then one frame with its content size and XXH64
// checksum, long-distance matching over FittedWindowLog's window, one thread. The same files and
// level give the same bytes on every platform. Each file is read through a view of it, piece by
// piece; the decoded records are never held in memory whole. False with a one-line reason in
// `*error` when a file cannot be read or changed since it was examined, or libzstd fails.
[[nodiscard]] bool CompressPayload(const std::vector<PayloadFile>& payload, int level,
                                   std::vector<uint8_t>* container, std::string* error);

}  // namespace exestub::tool
