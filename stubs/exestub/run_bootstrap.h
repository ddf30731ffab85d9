// The run sequence: everything a run does once the mode is chosen.
#pragma once
#include <windows.h>

#include "exestub/mode_choice.h"

namespace exestub {

// Runs the bootstrap in `mode` (default or -au; `forwardedTail` is the -au mode's rest of the tail)
// and returns the process exit code: 0 once the updater was launched, otherwise the failure's
// status after the scratch directory (if this run made one) was removed and the failure report was
// shown.
[[nodiscard]] int RunBootstrap(HINSTANCE instance, StartMode mode, const wchar_t* forwardedTail);

}  // namespace exestub
