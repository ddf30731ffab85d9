// The raw bootstrap's container step: it decodes nothing, so every image is read as records.
#include "exestub/payload/payload_container_run_win.h"

namespace exestub {

ContainerRun WritePayloadContainer(HMODULE, CreatedFiles*, DWORD*) {
  return ContainerRun::kNoContainer;
}

}  // namespace exestub
