// What an edition is, as the bootstrap reads it and the tools write and check it: the updater's
// name, where the payload records sit, the failure report's strings and their buffers, the icon
// group, the largest image and the largest payload. One definition for the bootstrap (stubs/) and
// the host tools (tools/edition/); neither keeps a copy.
//
// The payload record's layout and the payload-name rule are in exestub/payload/payload_record.h.
#pragma once
#include <cstdint>

#define EXESTUB_UPDATER_NAME "BrelixUpdater.exe"

namespace exestub {

// The one payload file the bootstrap starts, as the record names it and as the launch spells it.
constexpr char kUpdaterName[] = EXESTUB_UPDATER_NAME;
constexpr wchar_t kUpdaterFileName[] = L"" EXESTUB_UPDATER_NAME;

// The records are RT_RCDATA kFirstRecordId, +1, ... without gaps, the updater first; language 0,
// with this code page in every data entry.
constexpr uint16_t kFirstRecordId = 1000;
constexpr uint32_t kRecordCodePage = 1252;

// A compressed edition carries no records as resources: its one payload resource is RT_RCDATA
// kContainerId (language 0, code page kRecordCodePage), a 16-byte container header then one zstd
// frame (RFC 8878) to the resource's end. Little-endian:
//   offset  size  field        value
//        0  4     magic        "bZST": not the record magic, so the resource is never a record
//        4  u16   version      kContainerVersion
//        6  u16   flags        0; any other value is refused
//        8  u64   decodedSize  the frame's content size: the records' bytes back to back
// The frame is a single frame that states its content size (equal to decodedSize) and carries the
// XXH64 content checksum; no dictionary. Decoded, it is the payload records back to back (header,
// name, data; the updater first, in extraction order), with nothing before, between or after.
constexpr uint16_t kContainerId = kFirstRecordId;
constexpr uint16_t kContainerVersion = 1;
constexpr uint32_t kContainerHeaderSize = 16;

// The failure report's caption and message template: the only strings of the image, in the one
// string-table block kReportStringBlock (identifiers 7328 to 7343), language 0.
constexpr uint16_t kCaptionStringId = 7330;
constexpr uint16_t kMessageStringId = 7331;
constexpr uint16_t kReportStringBlock = kCaptionStringId / 16 + 1;  // 459
static_assert(kMessageStringId / 16 + 1 == kReportStringBlock, "both strings share one block");

// The buffers the report loads and formats into, in UTF-16 units with the terminator: a longer
// caption or template is cut by LoadStringW, a longer formatted text fails FormatMessageW.
constexpr uint32_t kCaptionCapacity = 256;
constexpr uint32_t kTemplateCapacity = 256;
constexpr uint32_t kFormattedMessageCapacity = 1024;

// The application icon: RT_GROUP_ICON kIconGroupId over RT_ICON 1 to n.
constexpr uint16_t kIconGroupId = 25491;

// An image's offsets are 32-bit: 4 GiB or more is no image the bootstrap or the tools accept.
constexpr uint64_t kMaxImageLength = 0xFFFFFFFFu;

// The most bytes of payload an edition carries: its RT_RCDATA resources together, each payload
// record's header, name and data. The bootstrap, a 32-bit process, maps its own image twice: as
// the process image and again as data for the extraction. Every edition is linked
// large-address-aware (IMAGE_FILE_LARGE_ADDRESS_AWARE), which gives it 4 GiB of address space under
// WoW64. Measured under Wine (bench/large_editions.py), in a 32-bit and a 64-bit prefix, started
// through CreateProcessW and from a shell: 1856 MiB ran every way, 1920 MiB ran out (exit code 8),
// and without the flag 640 MiB already ran out from a shell. 1536 MiB leaves room for what a real
// system maps besides (its DLLs, injected modules, fragmentation).
#define EXESTUB_MAX_PAYLOAD_MIB 1536
constexpr uint64_t kMaxPayloadBytes = uint64_t{EXESTUB_MAX_PAYLOAD_MIB} << 20;

// A compressed edition's records back to back are held to kMaxPayloadBytes too (the bootstrap
// refuses a larger decodedSize). Its run holds the image, the data-file load of it that the
// extraction reads and the decoded records at once: its container twice and its decoded bytes
// once are held to the budget a raw edition's payload twice is. Measured under Wine
// (bench/large_compressed.py, both prefixes, both ways): every decoded size up to 1536 MiB ran,
// of zeros and of random bytes alike (1536 MiB that do not compress: 4608 MiB by this count, so
// Wine does not map the data-file load apart from the image); 1600 MiB gave 13. Windows maps a
// data-file load of its own, and the budget is kept for it.
constexpr uint64_t kMaxCompressedFootprintBytes = 2 * kMaxPayloadBytes;

}  // namespace exestub
