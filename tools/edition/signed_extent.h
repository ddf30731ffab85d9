// Whether what the bootstrap gets from its own image is what was signed. The image digest leaves
// out the certificate table, so a byte that the loader maps, or that the bootstrap reads as a
// payload record, icon or string, from inside the table (or from the CheckSum field) can change
// without breaking the signature: such an image runs unsigned bytes under a valid signature.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "edition/image_report.h"

namespace exestub::tool {

// The faults, one line each, of the signed image in the `report.length` bytes at `view`:
//   - the certificate table holds more than its first entry (BytesBehindFirstCertificateEntry),
//     which the signature check, the bootstrap and `tag` never look at;
//   - a section's LoaderFileView, the file bytes the loader maps, is not wholly covered by the
//     signature (it reaches into the certificate table, say, when the raw data ends short of a
//     512-byte sector and the table starts there);
//   - a resource's data is not wholly covered.
// Empty when there is no certificate table or ComputeAuthenticodeCoverage refuses the image: the
// signature check reports those.
[[nodiscard]] std::vector<std::string> SignedExtentFaults(const uint8_t* view,
                                                          const ImageReport& report);

}  // namespace exestub::tool
