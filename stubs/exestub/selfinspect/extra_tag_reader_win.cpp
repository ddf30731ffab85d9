/*
 * Runs the tag parser over a mapped file's bytes with the process heap as its allocator, so the
 * caller gets a string independent of the mapping.
 */
#include <windows.h>

#include "exestub/selfinspect/extra_tag.h"
#include "exestub/selfinspect/extra_tag_reader.h"
#include "exestub/selfinspect/mapped_file.h"

namespace exestub {
namespace {

// Left unzeroed because the copy fills it: a 5-byte text takes 6 bytes, NUL included.
void* HeapAllocate(uint32_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void HeapRelease(void* block) { HeapFree(GetProcessHeap(), 0, block); }

}  // namespace

bool GetTagText(const MappedFile& mapped, char* buffer, int32_t* size) {
  if (!mapped.IsOpen()) return false;
  return GetTagText(mapped.view(), mapped.length(), buffer, size);
}

char* LoadExtraTag(const MappedFile& mapped) {
  if (!mapped.IsOpen()) return nullptr;
  return LoadTagText(mapped.view(), mapped.length(), HeapAllocate, HeapRelease);
}

char* ReadExtraTag(const wchar_t* path) {
  if (path == nullptr) return nullptr;
  MappedFile mapped;
  if (!mapped.Open(path)) return nullptr;
  char* tag = LoadExtraTag(mapped);
  mapped.Close();
  return tag;
}

void ReleaseExtraTag(char* tag) {
  // Must free from the heap HeapAllocate used, not with delete or free.
  if (tag != nullptr) HeapRelease(tag);
}

}  // namespace exestub
