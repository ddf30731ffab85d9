# exestub_add_bootstrap(TARGET RC_FILE file [RC_DEPENDS files...] [RC_INCLUDES dirs...] [OUTPUT_NAME n]
#                       [EXTRA_OBJECTS objects...] [EXTRA_LIBRARIES libs...])
#   Links one edition of the bootstrap: the shared entry and libraries, no C run-time, GUI subsystem,
#   imports from KERNEL32 and USER32 only, no time stamp, stripped; the edition's resources come
#   from RC_FILE (strings, icon, payload records). After the link, `exestub-tool finish` moves .rsrc
#   to a page-aligned file offset and sets the RT_RCDATA code page to 1252 and the CheckSum.
#   EXTRA_OBJECTS and EXTRA_LIBRARIES are for test editions only: objects linked before the
#   libraries (so their definitions win) and what they need.
#   Without RC_FILE it links the bare bootstrap: no resources at all, not finished, for
#   `exestub-tool build` to give its resource section.
function(exestub_add_bootstrap target)
  cmake_parse_arguments(ARG "" "RC_FILE;OUTPUT_NAME" "RC_DEPENDS;RC_INCLUDES;EXTRA_OBJECTS;EXTRA_LIBRARIES" ${ARGN})
  add_executable(${target} WIN32 ${ARG_RC_FILE} $<TARGET_OBJECTS:exestub_entry> ${ARG_EXTRA_OBJECTS})
  # No C run-time: exestub_base brings the run-time pieces after every library that calls them.
  set_target_properties(${target} PROPERTIES EXESTUB_WITHOUT_CRT ON)
  if(ARG_RC_DEPENDS)
    set_source_files_properties(${ARG_RC_FILE} PROPERTIES OBJECT_DEPENDS "${ARG_RC_DEPENDS}")
  endif()
  if(ARG_RC_INCLUDES)
    target_include_directories(${target} PRIVATE ${ARG_RC_INCLUDES})
  endif()
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  # 512-byte file alignment keeps the small sections small. Wine maps a section straight from the
  # file only when its raw data starts on a page boundary and reads one at any other offset into
  # private memory (a 200 MB payload cost 200 MB of it, bench/run), so finish moves .rsrc alone to
  # the next 4096-byte file offset: under a page of padding, where 4 KB file alignment pads every
  # section (about 13 KB per image).
  # Large-address-aware: the bootstrap maps its own image twice (as the process and as data for
  # the extraction), and with the flag a 32-bit process under WoW64 has 4 GiB of address space
  # instead of 2. Measured under Wine (bench/large_editions.py): 1856 MiB of payload ran with it,
  # 640 MiB failed without it (exit code 8 from a shell). Nothing in the bootstrap turns a pointer
  # into a signed number or compares pointers as signed, so addresses above 2 GiB are safe.
  target_link_options(${target} PRIVATE
    -Wl,--large-address-aware
    -nostdlib -nostartfiles -mwindows
    -Wl,-e,_EntryPoint@0 -Wl,--no-insert-timestamp -Wl,--fatal-warnings -s
    -Wl,--file-alignment,512 -Wl,--section-alignment,4096)
  # exestub_run brings every library of the bootstrap, each before the ones it calls (none calls
  # back up), and the run-time pieces, the system's import libraries and libgcc after them.
  target_link_libraries(${target} PRIVATE exestub_run ${ARG_EXTRA_LIBRARIES})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/stubs/exestub)
  if(NOT ARG_RC_FILE)
    return()
  endif()
  # The step page-aligns .rsrc in the file (see above); windres writes code page 0 into every
  # resource data entry, and the records need 1252. It then stores the recomputed CheckSum, and
  # gives the same bytes however often it runs.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${EXESTUB_TOOL} finish $<TARGET_FILE:${target}> --rcdata-codepage 1252
    VERBATIM)
endfunction()

# exestub_add_edition(NAME name PAYLOAD_LIST file STRINGS file ICON file [OUTPUT_NAME n]
#                     [PAYLOAD_DEPENDS targets-or-files...] [DEPENDS targets...])
#   Builds an edition of the bootstrap from a user's payload: packs the files of PAYLOAD_LIST (one
#   path per line, BrelixUpdater.exe first) into RT_RCDATA records with exestub_pack_payload, and
#   links them with STRINGS (a resource script fragment holding the STRINGTABLE with 7330, the
#   caption, and 7331, the message template, in UTF-8) and ICON (an .ico file, group 25491), all
#   language-neutral. PAYLOAD_DEPENDS names what makes the payload files, DEPENDS what makes
#   STRINGS or ICON. The image NAME.exe (or OUTPUT_NAME.exe) is finished like every edition and then
#   checked with `exestub-tool verify`: an image with a fault fails the build.
include(${CMAKE_CURRENT_LIST_DIR}/exestub_payload.cmake)

function(exestub_add_edition)
  cmake_parse_arguments(ARG "" "NAME;PAYLOAD_LIST;STRINGS;ICON;OUTPUT_NAME"
    "PAYLOAD_DEPENDS;DEPENDS" ${ARGN})
  foreach(required NAME PAYLOAD_LIST STRINGS ICON)
    if(NOT ARG_${required})
      message(FATAL_ERROR "exestub_add_edition needs ${required}")
    endif()
  endforeach()
  get_filename_component(strings "${ARG_STRINGS}" ABSOLUTE)
  get_filename_component(icon "${ARG_ICON}" ABSOLUTE)

  exestub_pack_payload(TARGET ${ARG_NAME}_edition_payload OUT_RC payload_rc LIST ${ARG_PAYLOAD_LIST}
    DEPENDS ${ARG_PAYLOAD_DEPENDS})
  get_filename_component(payload_dir ${payload_rc} DIRECTORY)

  # The edition's resource script: the strings, the icon and the records, nothing else.
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT [[
// Resources of the @ARG_NAME@ edition, all language-neutral. UTF-8 source: windres garbles
// non-ASCII text in L"" literals.
#pragma code_page(65001)
LANGUAGE 0, 0

#include "@strings@"

25491 ICON "@icon@"

// RT_RCDATA 1000, 1001, ...: the payload records, written by exestub-tool pack.
#include "payload.rc"
]] @ONLY)

  set(output_name ${ARG_NAME})
  if(ARG_OUTPUT_NAME)
    set(output_name ${ARG_OUTPUT_NAME})
  endif()
  exestub_add_bootstrap(${ARG_NAME}
    RC_FILE ${rc}
    RC_DEPENDS ${strings} ${icon} ${payload_rc}
    RC_INCLUDES ${payload_dir}
    OUTPUT_NAME ${output_name})
  add_dependencies(${ARG_NAME} ${ARG_NAME}_edition_payload ${ARG_DEPENDS})
  # The build fails on a fault, and the failed rule's image is deleted (Makefiles delete on error;
  # Ninja records no success), so a faulty image never counts as up to date.
  add_custom_command(TARGET ${ARG_NAME} POST_BUILD
    COMMAND ${EXESTUB_TOOL} verify $<TARGET_FILE:${ARG_NAME}>
    VERBATIM)
endfunction()
