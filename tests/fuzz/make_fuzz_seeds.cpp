// Makes the fuzz targets' seed corpora from real images of the build (the bootstrap as linked, a
// signed copy, a tagged copy): usage  make_fuzz_seeds OUTDIR IMAGE...
// Each image gives its whole bytes (when small), a compact copy (headers and section table, with
// the certificate table moved right behind them, so that the tag readers and the tag writer see a
// real signature in a few KB) and a copy cut behind its resource directory; its RT_RCDATA resources
// give the record seeds. The command-tail seeds are typical command lines. Writes
// OUTDIR/<target>/<seed>.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "exestub/payload/payload_record.h"
#include "pe/pe_image.h"
#include "pe/resource_directory.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace exestub::tool;

constexpr size_t kWholeImageLimit = 128 * 1024;
constexpr size_t kRecordLimit = 4096;
constexpr size_t kResourceDataKept = 4096;

std::string outRoot;

bool WriteSeed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string folder = outRoot + "/" + target;
  mkdir(outRoot.c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out)
    std::fprintf(stderr, "make_fuzz_seeds: cannot write %s/%s\n", folder.c_str(), name.c_str());
  return bool(out);
}

void PutLe32(Bytes* bytes, size_t offset, uint32_t value) {
  WriteLe32(bytes->data() + offset, value);
}

size_t RoundUp8(size_t value) { return (value + 7) & ~size_t{7}; }

// The headers and section table, and the certificate table (if any) moved right behind them.
Bytes CompactImage(const Bytes& image, const PeImage& pe) {
  const size_t optionalEnd = pe.peOffset + 24 + ReadLe16(image.data() + pe.peOffset + 20);
  size_t headerEnd = RoundUp8(std::min(image.size(), optionalEnd + 40 * pe.sections.size()));
  Bytes compact(image.begin(), image.begin() + std::min(headerEnd, image.size()));
  compact.resize(headerEnd, 0);
  const PeDataDirectory table = DataDirectory(pe, kCertificateDirectoryIndex);
  const size_t entry = pe.dataDirectoryOffset + 8 * kCertificateDirectoryIndex;
  if (table.virtualAddress != 0 && RangeFits(table.virtualAddress, table.size, image.size()) &&
      entry + 8 <= compact.size()) {
    compact.insert(compact.end(), image.begin() + table.virtualAddress,
                   image.begin() + table.virtualAddress + table.size);
    PutLe32(&compact, entry, static_cast<uint32_t>(headerEnd));
  }
  return compact;
}

// The compact image with no section raw data left, so that what the signature covers is the headers
// alone: the signature check gets as far as the digest, past the decoding of the signature.
Bytes HeadersAndSignature(const Bytes& compact, const PeImage& pe) {
  Bytes bare = compact;
  const size_t sectionTable = pe.peOffset + 24 + ReadLe16(compact.data() + pe.peOffset + 20);
  for (size_t i = 0; i < pe.sections.size() && sectionTable + 40 * (i + 1) <= bare.size(); ++i) {
    PutLe32(&bare, sectionTable + 40 * i + 16, 0);  // SizeOfRawData
    PutLe32(&bare, sectionTable + 40 * i + 20, 0);  // PointerToRawData
  }
  // SizeOfHeaders: up to the certificate table, which follows the headers.
  const PeDataDirectory table = DataDirectory(pe, kCertificateDirectoryIndex);
  if (table.virtualAddress != 0) {
    PutLe32(&bare, pe.peOffset + 24 + 60,
            ReadLe32(compact.data() + pe.dataDirectoryOffset + 8 * kCertificateDirectoryIndex));
  }
  return bare;
}

// The image cut a little behind the start of its resource data, with the resource section and its
// directory entry shrunk to match: the whole directory stays, most data entries then point outside
// the file.
bool CutBehindResourceDirectory(const Bytes& image, const PeImage& pe, Bytes* cut) {
  std::vector<ResourceEntry> entries;
  std::string error;
  if (!ReadResourceDirectory(image.data(), image.size(), pe, &entries, &error) || entries.empty()) {
    return false;
  }
  const PeDataDirectory directory = DataDirectory(pe, kResourceDirectoryIndex);
  size_t base = 0;
  if (!RvaToFileOffset(pe, image.size(), directory.virtualAddress, directory.size, &base)) {
    return false;
  }
  size_t firstData = base + directory.size;
  for (const ResourceEntry& e : entries) {
    if (e.dataInFile) firstData = std::min(firstData, e.dataOffset);
  }
  const size_t end = std::min(base + directory.size, RoundUp8(firstData + kResourceDataKept));
  if (end >= image.size()) return false;
  *cut = Bytes(image.begin(), image.begin() + end);
  const uint32_t kept = static_cast<uint32_t>(end - base);
  PutLe32(cut, pe.dataDirectoryOffset + 8 * kResourceDirectoryIndex + 4, kept);
  const size_t sectionTable = pe.peOffset + 24 + ReadLe16(image.data() + pe.peOffset + 20);
  for (size_t i = 0; i < pe.sections.size(); ++i) {
    const PeSection& s = pe.sections[i];
    if (directory.virtualAddress >= s.virtualAddress &&
        directory.virtualAddress - s.virtualAddress < std::max(s.virtualSize, s.sizeOfRawData)) {
      const uint32_t raw = static_cast<uint32_t>(end - s.pointerToRawData);
      PutLe32(cut, sectionTable + 40 * i + 8, raw);   // VirtualSize
      PutLe32(cut, sectionTable + 40 * i + 16, raw);  // SizeOfRawData
    }
  }
  PutLe32(cut, pe.dataDirectoryOffset + 8 * kCertificateDirectoryIndex, 0);
  PutLe32(cut, pe.dataDirectoryOffset + 8 * kCertificateDirectoryIndex + 4, 0);
  return true;
}

// A record cut to at most kRecordLimit bytes, its dataSize made to match, so it stays whole.
Bytes SmallRecord(const uint8_t* bytes, size_t size) {
  Bytes record(bytes, bytes + std::min(size, kRecordLimit));
  if (size > kRecordLimit && record.size() >= exestub::kPayloadHeaderSize) {
    const size_t nameLength = ReadLe16(record.data() + exestub::kPayloadNameLengthOffset);
    if (exestub::kPayloadHeaderSize + nameLength <= record.size()) {
      PutLe32(&record, exestub::kPayloadDataSizeOffset,
              static_cast<uint32_t>(record.size() - exestub::kPayloadHeaderSize - nameLength));
    }
  }
  return record;
}

Bytes WithTextPrefix(const std::string& text, const Bytes& image) {
  Bytes input = {static_cast<uint8_t>(text.size()), static_cast<uint8_t>(text.size() >> 8)};
  input.insert(input.end(), text.begin(), text.end());
  input.insert(input.end(), image.begin(), image.end());
  return input;
}

// The image's icon as the .ico file it was made from: the group's entries with each image's offset
// in place of its RT_ICON id, and the images behind them.
void IconSeed(const std::string& stem, const Bytes& image,
              const std::vector<ResourceEntry>& entries) {
  const ResourceEntry* group = nullptr;
  std::map<uint16_t, const ResourceEntry*> icons;
  for (const ResourceEntry& e : entries) {
    if (!e.dataInFile || e.name.isName) continue;
    if (IsId(e.type, kRtGroupIcon)) group = &e;
    if (IsId(e.type, kRtIcon)) icons[e.name.id] = &e;
  }
  if (group == nullptr || group->size < 6) return;
  const uint8_t* g = image.data() + group->dataOffset;
  const size_t count = std::min<size_t>(ReadLe16(g + 4), (group->size - 6) / 14);
  Bytes file(g, g + 6);
  Bytes images;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = g + 6 + 14 * i;
    const auto icon = icons.find(ReadLe16(entry + 12));
    if (icon == icons.end()) return;
    file.insert(file.end(), entry, entry + 12);
    file.resize(file.size() + 4);
    PutLe32(&file, file.size() - 4, static_cast<uint32_t>(6 + 16 * count + images.size()));
    const uint8_t* data = image.data() + icon->second->dataOffset;
    images.insert(images.end(), data, data + icon->second->size);
  }
  exestub::WriteLe16(file.data() + 4, static_cast<uint16_t>(count));
  file.insert(file.end(), images.begin(), images.end());
  WriteSeed("icon_file_fuzz", stem + "-icon", file);
}

void ImageSeeds(const std::string& stem, const Bytes& image) {
  PeImage pe;
  std::string error;
  if (!ParsePeImage(image.data(), image.size(), &pe, &error)) {
    std::fprintf(stderr, "make_fuzz_seeds: %s: %s\n", stem.c_str(), error.c_str());
    return;
  }
  std::vector<std::pair<std::string, Bytes>> images = {
      {stem + "-compact", CompactImage(image, pe)}};
  if (image.size() <= kWholeImageLimit) images.push_back({stem, image});
  Bytes cut;
  if (CutBehindResourceDirectory(image, pe, &cut)) images.push_back({stem + "-resources", cut});
  for (const auto& [name, bytes] : images) {
    for (const char* target :
         {"image_headers_fuzz", "extra_tag_fuzz", "pe_image_fuzz", "authenticode_ranges_fuzz"}) {
      WriteSeed(target, name, bytes);
    }
    WriteSeed("tag_writer_fuzz", name + "-text", WithTextPrefix("seed-tag_1", bytes));
    WriteSeed("tag_writer_fuzz", name + "-empty", WithTextPrefix("", bytes));
    WriteSeed("authenticode_check_fuzz", name, bytes);
  }
  const Bytes bare = HeadersAndSignature(images[0].second, pe);
  WriteSeed("authenticode_check_fuzz", stem + "-headers", bare);
  WriteSeed("authenticode_ranges_fuzz", stem + "-headers", bare);

  std::vector<ResourceEntry> entries;
  if (!ReadResourceDirectory(image.data(), image.size(), pe, &entries, &error)) return;
  for (const ResourceEntry& e : entries) {
    if (!IsId(e.type, kRtRcdata) || !e.dataInFile) continue;
    WriteSeed("payload_record_fuzz", stem + "-" + KeyText(e.name),
              SmallRecord(image.data() + e.dataOffset, e.size));
  }
  IconSeed(stem, image, entries);
}

Bytes Utf16(const std::u16string& text) {
  Bytes bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

void CommandLineSeeds() {
  const std::u16string lines[] = {
      u"exestub.exe",
      u"\"C:\\Program Files\\exestub.exe\"",
      u"\"C:\\Program Files\\exestub.exe\" -au",
      u"exestub.exe -AU --flag \"quoted arg\"",
      u"exestub.exe \t -aU",
      u"\"C:\\x y\\exestub.exe\"-au",
      u"\"unclosed quote -au",
      u"exestub.exe -au\tx",
      u"exestub.exe /au",
      u"exestub.exe -\u00C4U",
  };
  int i = 0;
  for (const std::u16string& line : lines) {
    WriteSeed("command_tail_fuzz", "line-" + std::to_string(i++), Utf16(line));
  }
}

// Records in the builder's layout, for images that carry none yet.
void SyntheticRecordSeeds() {
  const std::pair<std::string, std::string> files[] = {
      {"BrelixUpdater.exe", "MZ"}, {"empty.txt", ""}, {"page.html", "<html></html>"}};
  int i = 0;
  for (const auto& [name, data] : files) {
    Bytes record(exestub::kPayloadHeaderSize);
    exestub::WritePayloadHeader(record.data(), 0x01DA000000000000ull,
                                static_cast<uint32_t>(data.size()),
                                static_cast<uint16_t>(name.size()));
    record.insert(record.end(), name.begin(), name.end());
    record.insert(record.end(), data.begin(), data.end());
    WriteSeed("payload_record_fuzz", "synthetic-" + std::to_string(i++), record);
  }
}

}  // namespace

// A strings file as build reads it, and templates as UTF-16 (the target reads both from one input).
void StringsSeeds() {
  const std::string file =
      "# texts\ncaption = Outil de mise \xc3\xa0 jour\nmessage = Erreur 0x%1!x!.\\n %1!d! %% %n\n";
  WriteSeed("report_strings_fuzz", "strings-file", Bytes(file.begin(), file.end()));
  for (const char16_t* text :
       {u"Erreur 0x%1!x!.\n Encore", u"%1!s! %2!x! %10 %0 %", u"%1!X!%t%r"}) {
    Bytes bytes;
    for (const char16_t* c = text; *c != 0; ++c) {
      bytes.push_back(static_cast<uint8_t>(*c));
      bytes.push_back(static_cast<uint8_t>(*c >> 8));
    }
    WriteSeed("report_strings_fuzz", "template-" + std::to_string(bytes.size()), bytes);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR [IMAGE...]\n");
    return 2;
  }
  outRoot = argv[1];
  CommandLineSeeds();
  SyntheticRecordSeeds();
  StringsSeeds();
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "make_fuzz_seeds: cannot read %s\n", argv[i]);
      return 1;
    }
    const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string stem = argv[i];
    stem = stem.substr(stem.find_last_of('/') + 1);
    ImageSeeds(stem, image);
  }
  return 0;
}
