// The extra tag of an image file: the text of the tag block behind its signature blob.
#pragma once
#include <cstdint>

namespace exestub {

class MappedFile;

// Returns the validated tag text of the file at `path` as a NUL-terminated 8-bit string that the
// caller owns and releases with ReleaseExtraTag, or null when the path is null, the file cannot be
// mapped, or it carries no valid tag (none of which is an error). Leaves no handle behind.
[[nodiscard]] char* ReadExtraTag(const wchar_t* path);

// Releases a string from ReadExtraTag; null is allowed and does nothing.
void ReleaseExtraTag(char* tag);

// The tag text of an open `mapped` file, allocated on the process heap with exactly N + 1 bytes and
// validated (see LoadTagText in extra_tag.h); null for an empty object or no valid tag, with
// nothing left allocated. The caller releases a result with ReleaseExtraTag.
[[nodiscard]] char* LoadExtraTag(const MappedFile& mapped);

// GetTagText of extra_tag.h over the view and length of `mapped`; false when `mapped` is empty.
[[nodiscard]] bool GetTagText(const MappedFile& mapped, char* buffer, int32_t* size);

}  // namespace exestub
