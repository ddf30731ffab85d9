#include "exestub/handoff/updater_launch.h"

namespace exestub {

LaunchOutcome LaunchUpdater(StartMode, const wchar_t*, const wchar_t*, const wchar_t*) {
  return {false, kUnknownFailureStatus};
}

}  // namespace exestub
