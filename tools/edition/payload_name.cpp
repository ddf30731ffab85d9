/*
 * Words the faults that CheckPayloadName finds and folds names for comparison. PayloadNameProblem
 * runs the check and passes its fault through PayloadNameFaultText, so an empty string means the
 * name is accepted.
 */
#include "edition/payload_name.h"

#include <cstdint>

#include "exestub/base/fold_char.h"

namespace exestub::tool {

const char* PayloadNameFaultText(PayloadNameFault fault) {
  switch (fault) {
    case PayloadNameFault::kNone:
      return "";
    case PayloadNameFault::kEmpty:
      return "is empty";
    case PayloadNameFault::kTooLong:
      return "is longer than 259 bytes";
    case PayloadNameFault::kControlCharacter:
      return "holds a control character";
    case PayloadNameFault::kNotAscii:
      return "holds a byte outside printable 7-bit ASCII";
    case PayloadNameFault::kReservedCharacter:
      return "holds a character that Windows reserves in file names (< > : \" / \\ | ? *)";
    case PayloadNameFault::kTrailingDotOrBlank:
      return "ends in a dot or a blank, which Windows strips";
    case PayloadNameFault::kDeviceName:
      return "is a Windows device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, "
             "CONOUT$), "
             "with or without an extension";
  }
  // A value without a case above ends here and reads as no fault.
  return "";
}

std::string PayloadNameProblem(const std::string& name) {
  // The size goes with the pointer, so a zero byte inside the name is handed over too instead of
  // ending it.
  return PayloadNameFaultText(
      CheckPayloadName(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

std::string FoldedPayloadName(std::string name) {
  for (char& c : name) c = static_cast<char>(FoldAsciiChar(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace exestub::tool
