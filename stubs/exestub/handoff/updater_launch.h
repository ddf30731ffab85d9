// Starting the updater through the shell, with the command line of the run's mode.
#pragma once
#include "exestub/mode_choice.h"
#include "exestub/status.h"

namespace exestub {

struct LaunchOutcome {
  bool launched;
  StatusCode status;  // when not launched: the failure's status, never 0
};

// Forms "<scratchDirectory>\BrelixUpdater.exe" and the launch parameters of `mode` (in default mode
// with the image checksum and the extra tag read from `imagePath`; in -au mode with `forwardedTail`)
// and starts the updater with ShellExecuteW, the scratch directory as its working directory.
[[nodiscard]] LaunchOutcome LaunchUpdater(StartMode mode, const wchar_t* imagePath,
                                          const wchar_t* scratchDirectory,
                                          const wchar_t* forwardedTail);

}  // namespace exestub
