// The part of the image report that reads a compressed edition's container: its header, its frame
// decoded, and the records the frame holds.
#pragma once
#include <cstdint>

#include "edition/image_report.h"

namespace exestub::tool {

// Finds the first RT_RCDATA resource of `report` whose data begins with the container magic,
// marks it (ResourceInfo::isContainer) and fills `report->container`: the header, the frame
// decoded (or why not) and the records it holds. Leaves `report->container` empty when no
// resource begins with the magic.
void ReadContainerReport(const uint8_t* view, ImageReport* report);

}  // namespace exestub::tool
