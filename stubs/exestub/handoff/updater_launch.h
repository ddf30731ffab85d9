// Starting the updater through the shell, with the command line of the run's mode.
#pragma once
#include <cstdint>

#include "exestub/base/buffer_capacity.h"
#include "exestub/base/edition_contract.h"
#include "exestub/base/start_mode.h"
#include "exestub/base/status.h"

namespace exestub {

class CreatedFiles;

// Capacity of the launch parameters, terminator included; also the capacity given to the formatter.
constexpr unsigned kLaunchParametersCapacity = 65536;
// Launch parameters of this many characters or more are refused, although 65535 would fit with
// its terminator: the accepted lengths are 1 to 65534.
constexpr unsigned kLaunchParametersLimit = 65535;

struct LaunchOutcome {
  bool launched;
  StatusCode status;  // when not launched: the failure's status, never 0
};

// Formats "<scratchDirectory>\BrelixUpdater.exe" into `updaterPath`. Returns false, with
// `updaterPath` empty, when the result is empty or 260 characters or more.
[[nodiscard]] bool FormatUpdaterPath(const wchar_t* scratchDirectory,
                                     wchar_t (&updaterPath)[kFormattedPathCapacity]);

// Formats the -au mode's parameters, `-install -systray -silent -t "<dir>" <forwardedTail>`, with
// the tail verbatim (empty, or starting with its blank), into `parameters`, which holds
// kLaunchParametersCapacity characters. Returns false, with `parameters` empty, when the result is
// empty or kLaunchParametersLimit characters or more.
[[nodiscard]] bool FormatAutoUpdateParameters(const wchar_t* scratchDirectory,
                                              const wchar_t* forwardedTail, wchar_t* parameters);

// Formats the default mode's parameters, `-install -h 0x<checksum> -t "<dir>"`, followed by
// ` -extra "<tag>"` when `tag` is not null (an empty tag too), the tag widened from the ANSI code
// page, into `parameters` (kLaunchParametersCapacity characters). Returns false, with `parameters`
// empty, when the result is empty or kLaunchParametersLimit characters or more.
[[nodiscard]] bool FormatDefaultParameters(uint32_t checksum, const wchar_t* scratchDirectory,
                                           const char* tag, wchar_t* parameters);

// Forms the updater path and the launch parameters of `mode` (in default mode with the image
// checksum and the extra tag read from `imagePath`, the tag released right after the formatting;
// in -au mode with `forwardedTail`, reading nothing from the image) and starts the updater with
// ShellExecuteW ("open", no owner window, SW_SHOWNORMAL), the scratch directory as its working
// directory, handing `files` over (CreatedFiles::HandOver) right before that call, so that the
// shell and the updater can open them and nothing else could before. Does not wait for the updater.
// When not launched, the status is never 0:
//   161  the updater path does not fit;
//   the low word of ReadImageChecksum's failure (0x4005 for a malformed image);
//   13   the launch parameters are empty or too long, in either mode;
//   the last error when SHELL32's ShellExecuteW cannot be bound;
//   the shell's own result (1 to 32; 2 for a missing updater), or 8 for its 0, which stands for
//        exhausted memory or resources.
// A refused mode launches nothing and gives 87. Nothing is created or removed here.
[[nodiscard]] LaunchOutcome LaunchUpdater(StartMode mode, const wchar_t* imagePath,
                                          const wchar_t* scratchDirectory,
                                          const wchar_t* forwardedTail, CreatedFiles* files);

}  // namespace exestub
