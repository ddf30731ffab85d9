#include "exestub/run_bootstrap.h"

namespace exestub {

int RunBootstrap(HINSTANCE, StartMode, const wchar_t*) {
  // The run sequence is not wired up yet: an accepted mode ends at once with success.
  return 0;
}

}  // namespace exestub
