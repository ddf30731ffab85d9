#include "exestub/base/buffer_capacity.h"
#include "exestub/base/status_win.h"
#include "exestub/failure_report.h"
#include "exestub/handoff/held_directory_win.h"
#include "exestub/handoff/scratch_cleanup.h"
#include "exestub/handoff/scratch_directory.h"
#include "exestub/handoff/updater_launch.h"
#include "exestub/payload/created_files_win.h"
#include "exestub/payload/extract_payload.h"
#include "exestub/run_bootstrap.h"

namespace exestub {
namespace {

// Judges the result of a call that read a path into a buffer of kSystemPathCapacity: 0 when the
// path is there, whole and terminated; otherwise the status: the last error after a result of 0,
// ERROR_INSUFFICIENT_BUFFER when the result reaches the capacity (a truncated path, or the length
// that a bigger buffer would need). The buffer is not read after a failure, so a truncated,
// unterminated path is never used.
StatusCode CheckSystemPath(DWORD length) {
  if (length == 0) return StatusFromLastError();
  if (length >= kSystemPathCapacity) return ERROR_INSUFFICIENT_BUFFER;
  return 0;
}

// The scratch directory exists: remove it, and only what this run wrote into it, before the report.
int FailAfterCreation(HINSTANCE instance, const wchar_t* scratchPath, CreatedFiles* files,
                      HeldDirectory* held, StatusCode status) {
  RemoveFailedRunDirectory(scratchPath, files, held);
  return ShowFailureReport(instance, NonZeroStatus(status));
}

}  // namespace

int RunBootstrap(HINSTANCE instance, StartMode mode, const wchar_t* forwardedTail) {
  wchar_t imagePath[kSystemPathCapacity] = {};
  StatusCode status = CheckSystemPath(GetModuleFileNameW(instance, imagePath, kSystemPathCapacity));
  if (status != 0) return ShowFailureReport(instance, status);

  wchar_t tempPath[kSystemPathCapacity] = {};
  status = CheckSystemPath(GetTempPathW(kSystemPathCapacity, tempPath));
  if (status != 0) return ShowFailureReport(instance, status);

  wchar_t scratchPath[kFormattedPathCapacity];
  // Held from its creation to the end of the run, so that the path keeps naming it.
  HeldDirectory held;
  if (!CreateScratchDirectory(tempPath, scratchPath, &held, &status)) {
    // Nothing of this run's is there: an entry of that name that exists already, or one that is
    // not a plain empty directory right after the creation, is not this run's.
    return ShowFailureReport(instance, NonZeroStatus(status));
  }

  CreatedFiles files;
  const HResult extracted = ExtractPayload(imagePath, scratchPath, &files);
  if (extracted < 0) {
    return FailAfterCreation(instance, scratchPath, &files, &held, StatusFromHResult(extracted));
  }

  const LaunchOutcome launch = LaunchUpdater(mode, imagePath, scratchPath, forwardedTail, &files);
  if (launch.launched) return 0;  // the directory and its files are the updater's now
  return FailAfterCreation(instance, scratchPath, &files, &held, launch.status);
}

}  // namespace exestub
