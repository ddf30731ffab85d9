#include "exestub/handoff/scratch_cleanup.h"

#include "exestub/payload/payload_record.h"

namespace exestub {
namespace {

constexpr size_t kMaxDirectoryLength = 259;

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The platform strips a trailing dot or blank from a component, and resolves "." and "..";
// an extended-length path would not, and would name another entry.
bool EndsLikeNormalised(char16_t last) { return last != u'.' && last != u' '; }

// Characters that make a component something other than one plain name: a wildcard of the shell or
// of the platform's own matching (* ? < > "), a pipe, and a colon (a stream name after a file).
bool IsSpecialInComponent(char16_t c) {
  return c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u':';
}

// Checks the components of `text[begin, end)`, separated by single backslashes: at least
// `minimum` of them, none empty, none ending in a dot or a blank, no slash, no control character,
// no wildcard, pipe or colon.
bool HasCleanComponents(const char16_t* text, size_t begin, size_t end, size_t minimum) {
  size_t count = 0;
  size_t start = begin;
  for (size_t i = begin; i <= end; ++i) {
    if (i == end || text[i] == u'\\') {
      if (i == start || !EndsLikeNormalised(text[i - 1])) return false;
      ++count;
      start = i + 1;
      continue;
    }
    if (text[i] < 0x20 || text[i] == u'/' || IsSpecialInComponent(text[i])) return false;
  }
  return count >= minimum;
}

}  // namespace

bool FormatExtendedPath(const char16_t* directory, const uint8_t* name, size_t nameLength,
                        char16_t (&path)[kExtendedPathCapacity]) {
  // Every refusal comes before the first character is written.
  path[0] = 0;
  if (directory == nullptr) return false;
  size_t length = 0;
  while (length <= kMaxDirectoryLength && directory[length] != 0) ++length;
  if (length == 0 || length > kMaxDirectoryLength) return false;

  const char16_t* prefix;
  size_t skip;  // characters of `directory` that the prefix replaces
  if (length >= 3 && IsAsciiLetter(directory[0]) && directory[1] == u':' && directory[2] == u'\\') {
    // "X:\" and at least one component: a drive root is never a scratch directory.
    if (!HasCleanComponents(directory, 3, length, 1)) return false;
    prefix = u"\\\\?\\";
    skip = 0;
  } else if (length >= 2 && directory[0] == u'\\' && directory[1] == u'\\') {
    // Server, share and at least one component; "\\?\" and "\\.\" fail here, as "?" and "."
    // are no clean server names.
    if (directory[2] == u'?' || !HasCleanComponents(directory, 2, length, 3)) return false;
    prefix = u"\\\\?\\UNC\\";
    skip = 2;
  } else {
    return false;
  }
  if (nameLength != 0 && !IsPayloadName(name, nameLength)) return false;

  // At most 8 + 259 + 1 + 259 characters: the terminator always fits.
  size_t out = 0;
  for (const char16_t* p = prefix; *p != 0; ++p) path[out++] = *p;
  for (size_t i = skip; i < length; ++i) path[out++] = directory[i];
  if (nameLength != 0) {
    path[out++] = u'\\';
    for (size_t i = 0; i < nameLength; ++i) path[out++] = static_cast<char16_t>(name[i]);
  }
  path[out] = 0;
  return true;
}

}  // namespace exestub
