// The extended-length paths of the scratch cleanup: accepted only where they name exactly what the
// plain path names.
#include "exestub/handoff/scratch_cleanup.h"

#include <gtest/gtest.h>

#include <string>

namespace exestub {
namespace {

std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

struct PathCase {
  std::u16string directory;
  std::string name;
  std::u16string expected;  // empty: refused
};

TEST(FormatExtendedPath, PrefixesCleanAbsolutePathsAndRefusesTheRest) {
  const std::u16string dir259 = u"C:\\" + std::u16string(256, u'd');
  const std::string name259(259, 'n');
  const PathCase cases[] = {
      {u"C:\\Temp\\bis1a2b", "", u"\\\\?\\C:\\Temp\\bis1a2b"},
      {u"C:\\Temp\\bis1a2b", "BrelixUpdater.exe", u"\\\\?\\C:\\Temp\\bis1a2b\\BrelixUpdater.exe"},
      {u"z:\\a b\\bis0", "style.css", u"\\\\?\\z:\\a b\\bis0\\style.css"},
      {u"\\\\server\\share\\bis0", "x.gif", u"\\\\?\\UNC\\server\\share\\bis0\\x.gif"},
      // The longest directory and name fill the buffer but for the terminator.
      {dir259, name259, u"\\\\?\\" + dir259 + u"\\" + std::u16string(259, u'n')},
      {dir259 + u"d", "", u""},
      {dir259, name259 + "n", u""},
      // Not absolute, or already a device or extended path, or a root.
      {u"", "", u""},
      {u"Temp\\bis0", "", u""},
      {u"\\Temp\\bis0", "", u""},
      {u"C:Temp\\bis0", "", u""},
      {u"C:\\", "", u""},
      {u"1:\\Temp", "", u""},
      {u"\\\\?\\C:\\Temp\\bis0", "", u""},
      {u"\\\\.\\C:\\Temp\\bis0", "", u""},
      {u"\\\\server\\share", "", u""},
      {u"\\\\server\\share\\", "", u""},
      {u"Z:", "", u""},
      {u"c:", "", u""},
      {u"\\", "", u""},
      {u".", "", u""},
      {u"..", "", u""},
      {u"*", "", u""},
      // Wildcards, a pipe or a stream name would make the shell delete something else.
      {u"C:\\Temp\\*", "", u""},
      {u"C:\\Temp\\bis?", "", u""},
      {u"C:\\*\\bis0", "", u""},
      {u"C:\\Temp\\bis<", "", u""},
      {u"C:\\Temp\\bis>", "", u""},
      {u"C:\\Temp\\\"bis0\"", "", u""},
      {u"C:\\Temp\\a|b", "", u""},
      {u"C:\\Temp\\bis0:stream", "", u""},
      {u"\\\\server\\share\\*", "", u""},
      // What the platform would normalise and an extended path would not.
      {u"C:\\Temp\\bis0\\", "", u""},
      {u"C:\\Temp\\\\bis0", "", u""},
      {u"C:\\Temp\\..\\bis0", "", u""},
      {u"C:\\Temp\\.\\bis0", "", u""},
      {u"C:\\Temp.\\bis0", "", u""},
      {u"C:\\Temp \\bis0", "", u""},
      {u"C:\\Temp/bis0", "", u""},
      {u"C:\\Te\tmp\\bis0", "", u""},
      // Names: bare, printable 7-bit ASCII, not ending in a dot or a blank.
      {u"C:\\t\\bis0", "a.b", u"\\\\?\\C:\\t\\bis0\\a.b"},
      {u"C:\\t\\bis0", "..", u""},
      {u"C:\\t\\bis0", "a.", u""},
      {u"C:\\t\\bis0", "a ", u""},
      {u"C:\\t\\bis0", "sub\\a", u""},
      {u"C:\\t\\bis0", "sub/a", u""},
      {u"C:\\t\\bis0", "c:a", u""},
      {u"C:\\t\\bis0", std::string("a\0b", 3), u""},
      {u"C:\\t\\bis0", "\xe9t\xe9", u""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(Narrow(c.directory) + " + " + c.name);
    char16_t path[kExtendedPathCapacity];
    for (char16_t& ch : path) ch = u'#';
    const bool formatted = FormatExtendedPath(
        c.directory.c_str(), reinterpret_cast<const uint8_t*>(c.name.data()), c.name.size(), path);
    EXPECT_EQ(formatted, !c.expected.empty());
    EXPECT_EQ(std::u16string(path), c.expected);
  }
}

TEST(FormatExtendedPath, RefusesANullDirectory) {
  char16_t path[kExtendedPathCapacity];
  EXPECT_FALSE(FormatExtendedPath(nullptr, nullptr, 0, path));
  EXPECT_EQ(path[0], 0);
}

}  // namespace
}  // namespace exestub
