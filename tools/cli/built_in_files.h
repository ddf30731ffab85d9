// Files built into exestub-tool when it is compiled, so that the tool alone makes editions: the two
// bare bootstraps (linked with the bootstrap's code and imports and no resources: the raw one, and
// the one that also decodes a compressed edition's container), and the French edition's strings
// file and icon, the defaults of `build`.
#pragma once
#include <cstddef>
#include <cstdint>

namespace exestub::tool {

struct BuiltInFile {
  const uint8_t* bytes;
  size_t size;
};

extern const BuiltInFile kBareBootstrap;
extern const BuiltInFile kBareBootstrapZstd;
extern const BuiltInFile kDefaultStrings;
extern const BuiltInFile kDefaultIcon;

}  // namespace exestub::tool
