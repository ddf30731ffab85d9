# Helpers shared by every folder of the build.
#
# exestub_library(NAME SOURCES...)   a static library of the bootstrap. In the Windows build it is
#     compiled freestanding (no C run-time, no exceptions, no unwind tables) so that the bootstrap
#     links without the run-time; in the native build only the portable sources are given to it.
# The include root is the repository's stubs/ folder: #include "exestub/payload/payload_record.h".

# The i686 Windows build makes the bootstrap; the x86_64 Windows build of the host tools
# (EXESTUB_WINDOWS_TOOLS) takes the portable sources, as the native build does.
if(WIN32 AND NOT EXESTUB_WINDOWS_TOOLS)
  set(EXESTUB_BOOTSTRAP_BUILD TRUE)
else()
  set(EXESTUB_BOOTSTRAP_BUILD FALSE)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/exestub_freestanding.cmake)

function(exestub_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/stubs)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  if(EXESTUB_BOOTSTRAP_BUILD)
    target_compile_options(${name} PRIVATE ${EXESTUB_FREESTANDING_FLAGS})
    target_compile_definitions(${name} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
  endif()
endfunction()

# exestub_draw_icon(OUT file): a build rule that draws the project's icon (the French edition's,
# and the one exestub-tool carries) into `file` with make_icon.py.
function(exestub_draw_icon out)
  set(make_icon ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../stubs/exestub/fr/make_icon.py)
  add_custom_command(OUTPUT ${out}
    COMMAND python3 ${make_icon} ${out}
    DEPENDS ${make_icon}
    COMMENT "Drawing the application icon")
endfunction()

# Turns a Linux path into the Z: path Wine sees, with doubled backslashes for a C string literal.
function(exestub_wine_path out path)
  string(REPLACE "/" "\\\\" p "${path}")
  set(${out} "Z:${p}" PARENT_SCOPE)
endfunction()
