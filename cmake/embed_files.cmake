# cmake -DOUT=file.cpp -DFILES="Name=path;..." -P embed_files.cmake
# Writes OUT, a C++ source that defines for each Name the BuiltInFile exestub::tool::Name (see
# tools/cli/built_in_files.h) holding the bytes of path.
set(text "// Made by cmake/embed_files.cmake when exestub-tool is built.\n")
string(APPEND text "#include \"cli/built_in_files.h\"\n\nnamespace exestub::tool {\nnamespace {\n")
set(definitions "")
foreach(entry IN LISTS FILES)
  string(REGEX MATCH "^([A-Za-z0-9_]+)=(.*)$" _ "${entry}")
  set(name ${CMAKE_MATCH_1})
  set(path ${CMAKE_MATCH_2})
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND text "const uint8_t ${name}Bytes[${size} + 1] = {\n${bytes}0};\n")
  string(APPEND definitions "const BuiltInFile ${name}{${name}Bytes, ${size}};\n")
endforeach()
string(APPEND text "}  // namespace\n\n${definitions}\n}  // namespace exestub::tool\n")
# Written only when it changes, so that an unchanged input compiles nothing again.
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${text}" @ONLY)
