// The payload name rule in words, for the tools that make or check an edition. The rule itself is
// the bootstrap's own (CheckPayloadName in exestub/payload/payload_record.h); these only say it.
#pragma once
#include <string>

#include "exestub/payload/payload_record.h"

namespace exestub::tool {

// What is wrong with a name, as the end of a sentence about it ("... is empty"); "" for kNone.
[[nodiscard]] const char* PayloadNameFaultText(PayloadNameFault fault);

// PayloadNameFaultText of `name`'s fault, or "" when the bootstrap can write a file of that name.
[[nodiscard]] std::string PayloadNameProblem(const std::string& name);

// `name` as the file system compares payload names: 'A'..'Z' lowered (FoldAsciiChar), every other
// byte as it is. Two names of one edition must differ in this form.
[[nodiscard]] std::string FoldedPayloadName(std::string name);

}  // namespace exestub::tool
