// What the tools read out of a bootstrap image: its headers and CheckSum, every resource with the
// payload record it holds, its certificate table and its extra tag. One reading serves inspect
// (whose writers are in cli/report_text.h and cli/report_json.h), verify (which checks it) and
// extract (which writes the records).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exestub/payload/payload_container.h"
#include "exestub/payload/payload_record.h"
#include "io/file_system.h"
#include "pe/pe_image.h"
#include "pe/resource_directory.h"

namespace exestub::tool {

// The fields of one payload record's header, and its name and data as offsets into the file.
struct RecordInfo {
  uint32_t version = 0;
  uint16_t flags = 0;
  uint64_t fileTime = 0;
  uint32_t dataSize = 0;
  std::string name;       // the nameLength bytes as stored, a zero byte included
  size_t dataOffset = 0;  // file offset of data
};

struct ResourceInfo {
  ResourceEntry entry;
  // For RT_RCDATA data that lies in the file: what its first bytes make of it. kNotARecord for
  // every other resource.
  PayloadRecordKind recordKind = PayloadRecordKind::kNotARecord;
  RecordInfo record;         // when recordKind is kRecord
  bool isContainer = false;  // the compressed payload's container (ImageReport::container)
};

// A compressed edition's container (an RT_RCDATA resource that begins with "bZST") and what its
// frame decodes to.
struct ContainerReport {
  ResourceEntry entry;  // the resource that holds it
  PayloadContainerKind kind = PayloadContainerKind::kMalformed;
  uint64_t decodedSize = 0;  // as the header states it
  size_t frameSize = 0;      // the frame's bytes: the resource behind the header
  bool hasChecksum = false;  // whether the frame's header says it ends with one
  uint32_t checksum = 0;     // the frame's last 4 bytes: the low 32 bits of its content's XXH64
  // Why the frame does not decode to decodedSize bytes with a matching checksum; "" when it did.
  std::string decodeFault;
  std::vector<uint8_t> decoded;  // the records back to back, when it decoded
  // The records read from `decoded` in order (dataOffset into `decoded`), up to the first bytes
  // that are not one whole record, and what those are ("" when every byte was read).
  std::vector<RecordInfo> records;
  std::string recordsFault;
};

struct TagInfo {
  std::string text;       // the text up to its first zero byte, or up to N bytes
  uint32_t length = 0;    // N as stored
  bool accepted = false;  // what the bootstrap passes on (not too long, no blank or double quote)
};

struct CertificateInfo {
  uint32_t offset = 0;         // C, from data directory entry 4
  uint32_t directorySize = 0;  // the entry's Size
  bool headerInFile = false;   // the WIN_CERTIFICATE header and the blob's first 4 bytes
  uint32_t dwLength = 0;
  uint16_t revision = 0;
  uint16_t certificateType = 0;
  // The blob, when it begins with a DER SEQUENCE whose length the reader understands: L, the
  // content length, and the file offset just behind the blob.
  bool blobIsSequence = false;
  uint64_t blobLength = 0;
  uint64_t blobEnd = 0;
  // Bytes inside the certificate entry or the table (the larger of dwLength and Size) behind the
  // blob, up to the file's end.
  uint64_t bytesBehindBlob = 0;
  // Whether those bytes are more than zero padding up to the next 8-byte boundary: Windows with
  // EnableCertPaddingCheck then no longer takes the file as signed.
  bool paddingCheckRejects = false;
  // Bytes of the file behind the end of the table (C + Size).
  uint64_t bytesAfterTable = 0;
  std::optional<TagInfo> tag;  // when a tag block is found where the bootstrap looks for one
};

// The failure report's two strings as the bootstrap loads them: entries 2 and 3 (7330 and 7331) of
// RT_STRING block 459 in language 0; a string the block's data does not reach is absent.
struct ReportStringsInfo {
  std::optional<std::u16string> caption;
  std::optional<std::u16string> message;
};

struct ImageReport {
  size_t length = 0;
  PeImage pe;
  uint32_t computedChecksum = 0;
  // With a tag block: the CheckSums of the image without it (UntaggedChecksums); else empty.
  std::vector<uint32_t> untaggedChecksums;
  std::vector<ResourceInfo> resources;  // in directory order
  std::optional<CertificateInfo> certificate;
  std::optional<ReportStringsInfo> reportStrings;  // when the block is there, its data in the file
  // The first RT_RCDATA resource that begins with the container magic, read and decoded.
  std::optional<ContainerReport> container;
};

// Which CheckSum the stored one is. A tagged image's stored CheckSum may be its own or that of the
// image without its tag block (what `tag` stores unless asked for its own): the bootstrap passes
// the stored value on as it is, and the untagged one is the same for every tagged copy of a signed
// image. An untagged image's must be its own.
enum class ChecksumMatch { kOwn, kUntagged, kNeither };
[[nodiscard]] ChecksumMatch StoredChecksumMatch(const ImageReport& report);

// Reads the image in the `length` bytes at `view`. False with a one-line reason in `*error` when
// it is no PE image, its resource directory is malformed, or it is 4 GiB or larger (beyond what
// the file's 32-bit offsets can reach); `*report` is then unspecified. Everything else, however
// wrong, is reported, not refused.
[[nodiscard]] bool ReadImageReport(const uint8_t* view, size_t length, ImageReport* report,
                                   std::string* error);

// Maps the file at `path` into `*file` and reads its report into `*report`. False with a one-line
// reason naming the path in `*error` when the file cannot be read or ReadImageReport refuses it.
[[nodiscard]] bool LoadImageReport(const std::string& path, MappedFile* file, ImageReport* report,
                                   std::string* error);

// 8-bit text for a message: printable ASCII as it is, every other byte (and \ and ") as \xHH.
[[nodiscard]] std::string EscapedBytes(const std::string& text);

}  // namespace exestub::tool
