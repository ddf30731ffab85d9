// The control of the planting test: loads each DLL named on its command line the naive way, with a
// plain LoadLibraryW and the default search order, which looks beside the program first. Exits with
// the number of names it could load.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  int loaded = 0;
  for (int i = 1; i < argc; ++i) {
    if (LoadLibraryW(argv[i]) != nullptr) ++loaded;
  }
  return loaded;
}
