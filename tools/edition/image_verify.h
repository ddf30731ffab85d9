// The checks of `exestub-tool verify`: what a bootstrap image must hold for the bootstrap to run.
#pragma once
#include <string>
#include <vector>

#include "edition/image_report.h"

namespace exestub::tool {

struct VerifyOptions {
  bool requireSignature = false;  // a certificate table must be present
};

// The faults of the certificate table as bytes (present, its first entry and the signature blob
// inside the file), without checking the signature; empty when the signature can be checked.
[[nodiscard]] std::vector<std::string> CertificateFaults(const ImageReport& report);

// Why the bootstrap could not show the failure report of the image `report` describes: its caption
// or its message template refused (CaptionFault, MessageTemplateFault), as "string 7330: ..."; ""
// when both pass or are absent (VerifyImage reports missing strings). Every command that makes or
// changes an edition refuses an image with such a fault.
[[nodiscard]] std::string ReportStringsFault(const ImageReport& report);

// Every fault of the image that `report` describes, one line each, in a stable order; empty when
// the image passes. Checked: the stored CheckSum against the computed one (or, in a tagged image,
// that of the image without its tag block: StoredChecksumMatch); the RT_RCDATA resources (integer
// identifiers from 1000 without gaps, each one payload record in language 0 with code page 1252,
// the record invariants: size, name length and form, version, flags, distinct names, the updater as
// record 1000 and only there); strings 7330 and 7331 present and neutral, the caption one the
// bootstrap loads whole and the message a template it formats safely (CaptionFault and
// MessageTemplateFault in edition/report_strings.h); and, when asked, the certificate table
// (CertificateFaults) and that the signature covers what the image maps and the bootstrap reads
// (SignedExtentFaults).
[[nodiscard]] std::vector<std::string> VerifyImage(const uint8_t* view, const ImageReport& report,
                                                   const VerifyOptions& options);

}  // namespace exestub::tool
