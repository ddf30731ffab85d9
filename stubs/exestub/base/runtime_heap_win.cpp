// operator new and delete over the process heap, for a program without the C run-time: a virtual
// destructor refers to operator delete. A file of its own, so that a program that needs neither
// links neither.
#include <windows.h>

#include <cstddef>

void* operator new(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void* operator new[](size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void operator delete(void* p) noexcept {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete[](void* p) noexcept {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, size_t) noexcept {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete[](void* p, size_t) noexcept {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}
