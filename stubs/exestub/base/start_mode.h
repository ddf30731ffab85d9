// The mode of a run: chosen from the command tail at the root, read by the launch of the updater.
#pragma once

namespace exestub {

enum class StartMode {
  kDefault,     // empty tail: reads the image checksum and the extra tag
  kAutoUpdate,  // "-au" in any letter case, then the end or a blank: forwards the rest of the tail
  kRefused,     // anything else: status 87
};

}  // namespace exestub
