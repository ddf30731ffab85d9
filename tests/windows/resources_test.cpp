// The resources of the built bootstrap: exactly the strings, the icon and the payload records,
// all language-neutral, and the report's texts byte for byte.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace exestub::test {
namespace {

// Owns the module handle for the length of a test. LOAD_LIBRARY_AS_DATAFILE maps the program
// without running its code or resolving its imports. A failed load leaves a null handle, so each
// test asserts get() before it looks up a resource.
class ImageAsData {
 public:
  explicit ImageAsData(const wchar_t* path)
      : module_(LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  // Pointers from LockResource point into the mapped image, so they must not be used after this.
  ~ImageAsData() {
    if (module_) FreeLibrary(module_);
  }
  // A copy would free the same handle a second time.
  ImageAsData(const ImageAsData&) = delete;
  ImageAsData& operator=(const ImageAsData&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

std::wstring LoadString(HMODULE module, UINT id) {
  const wchar_t* text = nullptr;
  // A zero capacity gives a read-only pointer to the stored string, without a terminator.
  const int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  // The length must be passed because the stored text has no terminator. A missing string and an
  // empty one both come back empty.
  return length > 0 ? std::wstring(text, length) : std::wstring();
}

TEST(Resources, ReportStringsAreExact) {
  ImageAsData image(BootstrapPath());
  ASSERT_NE(image.get(), nullptr);
  EXPECT_EQ(LoadString(image.get(), 7330), L"Outil de mise \x00e0 jour Brelix");
  // The literal is split after \x00e9 because a hex escape takes every hex digit that follows: the
  // e of "essayer" would become part of the character.
  EXPECT_EQ(LoadString(image.get(), 7331),
            L"L'installation ne peut pas continuer (code d'erreur = 0x%1!x!).\n Vous pouvez "
            L"revenir au site Web et r\x00e9"
            L"essayer.");
  EXPECT_EQ(LoadString(image.get(), 7330).size(), 27u);
  EXPECT_EQ(LoadString(image.get(), 7331).size(), 110u);
}

TEST(Resources, StringBlockHoldsOnlyTheTwoTexts) {
  ImageAsData image(BootstrapPath());
  ASSERT_NE(image.get(), nullptr);
  // String tables are stored in blocks of sixteen, numbered id / 16 + 1. For 7330 that is 458 + 1
  // = 459, and 7330 - 458 * 16 = 2 gives its entry in the block.
  HRSRC found = FindResourceW(image.get(), MAKEINTRESOURCEW(459), MAKEINTRESOURCEW(6));
  ASSERT_NE(found, nullptr);
  const auto* block = static_cast<const WORD*>(LockResource(LoadResource(image.get(), found)));
  const DWORD size = SizeofResource(image.get(), found);
  // Sixteen counted strings; only 7330 and 7331 (entries 2 and 3) are non-empty.
  DWORD offset = 0;
  for (int entry = 0; entry < 16; ++entry) {
    // offset counts WORDs while size counts bytes, hence the doubling.
    ASSERT_LT(offset * 2, size);
    const WORD length = block[offset];
    EXPECT_EQ(length != 0, entry == 2 || entry == 3) << "entry " << entry;
    // Steps over the length word and its characters; an empty entry takes one word. With texts of
    // 27 and 110 characters, entry 2 starts at word 2, entry 3 at 30 and entry 4 at 141.
    offset += 1 + length;
  }
}

struct Inventory {
  // type -> names (integer ids) -> languages
  std::map<ULONG_PTR, std::map<ULONG_PTR, std::set<WORD>>> resources;
  // Set when a type or name is a string rather than an integer id. Such resources are not put in
  // the map, so only this flag reveals them.
  bool stringNames = false;
};

// Innermost of three nested enumerations: OnType lists the names of a type, OnName the languages
// of a name, and this records each one. The context carries the Inventory pointer through
// unchanged, and returning TRUE keeps the enumeration going.
BOOL CALLBACK OnLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context) {
  auto* inventory = reinterpret_cast<Inventory*>(context);
  if (!IS_INTRESOURCE(type) || !IS_INTRESOURCE(name)) {
    inventory->stringNames = true;
    return TRUE;
  }
  inventory->resources[reinterpret_cast<ULONG_PTR>(type)][reinterpret_cast<ULONG_PTR>(name)].insert(
      language);
  return TRUE;
}

BOOL CALLBACK OnName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  EnumResourceLanguagesW(module, type, name, OnLanguage, context);
  return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPWSTR type, LONG_PTR context) {
  EnumResourceNamesW(module, type, OnName, context);
  return TRUE;
}

TEST(Resources, ExactlyTheListedResourcesAllNeutral) {
  ImageAsData image(BootstrapPath());
  ASSERT_NE(image.get(), nullptr);
  Inventory inventory;
  ASSERT_TRUE(EnumResourceTypesW(image.get(), OnType, reinterpret_cast<LONG_PTR>(&inventory)));
  EXPECT_FALSE(inventory.stringNames);

  std::set<ULONG_PTR> types;
  for (const auto& [type, names] : inventory.resources) {
    types.insert(type);
    for (const auto& [name, languages] : names) {
      EXPECT_EQ(languages, std::set<WORD>{0}) << "type " << type << " name " << name;
    }
  }
  const std::set<ULONG_PTR> expectedTypes = {3 /*RT_ICON*/, 6 /*RT_STRING*/, 10 /*RT_RCDATA*/,
                                             14 /*RT_GROUP_ICON*/};
  // This rejects only types that are not listed. A missing icon, string or group type shows up
  // below, where operator[] yields an empty map and the id sets differ.
  for (ULONG_PTR type : types) EXPECT_EQ(expectedTypes.count(type), 1u) << "type " << type;

  std::set<ULONG_PTR> icons;
  for (const auto& entry : inventory.resources[3]) icons.insert(entry.first);
  EXPECT_EQ(icons, (std::set<ULONG_PTR>{1, 2, 3, 4, 5, 6}));
  std::set<ULONG_PTR> groups;
  for (const auto& entry : inventory.resources[14]) groups.insert(entry.first);
  EXPECT_EQ(groups, std::set<ULONG_PTR>{25491});
  std::set<ULONG_PTR> blocks;
  for (const auto& entry : inventory.resources[6]) blocks.insert(entry.first);
  EXPECT_EQ(blocks, std::set<ULONG_PTR>{459});
}

// Exactly RT_RCDATA 1000 to 1022, each one whole payload record (its size is the header, the name
// and the data), with distinct names, the updater first.
TEST(Resources, PayloadRecordsRunFrom1000To1022WithTheUpdaterFirst) {
  ImageAsData image(BootstrapPath());
  ASSERT_NE(image.get(), nullptr);
  Inventory inventory;
  ASSERT_TRUE(EnumResourceTypesW(image.get(), OnType, reinterpret_cast<LONG_PTR>(&inventory)));
  std::set<ULONG_PTR> ids;
  for (const auto& entry : inventory.resources[10]) ids.insert(entry.first);
  std::set<ULONG_PTR> expected;
  for (ULONG_PTR id = 1000; id <= 1022; ++id) expected.insert(id);
  EXPECT_EQ(ids, expected);

  // Holds lower-cased names, so two that differ only in case count as duplicates.
  std::set<std::string> folded;
  for (ULONG_PTR id : ids) {
    SCOPED_TRACE(id);
    HRSRC found = FindResourceW(image.get(), MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));
    ASSERT_NE(found, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(image.get(), found)));
    const DWORD size = SizeofResource(image.get(), found);
    ASSERT_GE(size, 24u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "bRES");
    // Assembles a little-endian value byte by byte, from the highest down, so fields need no
    // alignment: bytes 10 01 give 0x0110. The result holds at most four bytes.
    auto le = [&](int offset, int count) {
      uint32_t value = 0;
      for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[offset + i];
      return value;
    };
    EXPECT_EQ(le(4, 4), 1u);  // version
    EXPECT_EQ(le(8, 2), 0u);  // flags
    const uint32_t dataSize = le(18, 4);
    const uint32_t nameLength = le(22, 2);
    // Summed in 64 bits so that a huge dataSize cannot wrap round to a matching size.
    EXPECT_EQ(uint64_t{size}, 24ull + nameLength + dataSize);
    // The check above does not stop the test, so this one must, before the name is read.
    ASSERT_LE(24u + nameLength, size);
    const std::string name(reinterpret_cast<const char*>(bytes) + 24, nameLength);
    if (id == 1000) {
      EXPECT_EQ(name, "BrelixUpdater.exe");
    }
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(folded.insert(lower).second) << name;
  }
}

#pragma pack(push, 2)
// Two-byte packing makes an entry 14 bytes, as stored; default alignment would pad it to 16 and
// shift every entry after the first.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(Resources, IconGroupHoldsSixImagesInOrder) {
  ImageAsData image(BootstrapPath());
  ASSERT_NE(image.get(), nullptr);
  HRSRC found = FindResourceW(image.get(), MAKEINTRESOURCEW(25491), MAKEINTRESOURCEW(14));
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(image.get(), found)));
  // Three header WORDs, the last being the image count, then six entries: 6 + 6 * 14 = 90 bytes.
  ASSERT_EQ(SizeofResource(image.get(), found), 6u + 6u * sizeof(GroupIconEntry));
  EXPECT_EQ(reinterpret_cast<const WORD*>(bytes)[2], 6);
  const auto* entries = reinterpret_cast<const GroupIconEntry*>(bytes + 6);
  const int sizes[] = {48, 32, 16, 48, 32, 16};
  const int depths[] = {8, 8, 8, 32, 32, 32};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].width, sizes[i]);
    EXPECT_EQ(entries[i].height, sizes[i]);
    EXPECT_EQ(entries[i].bitCount, depths[i]);
    // Entry ids refer to the RT_ICON resources, 1 to 6.
    EXPECT_EQ(entries[i].id, i + 1);
  }
}

}  // namespace
}  // namespace exestub::test
