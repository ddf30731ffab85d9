# exestub_add_edition: an edition made by `exestub-tool build`, which needs the tool alone (no cross
# compiler). This build includes it with its own defaults (cmake/exestub_edition.cmake); an
# installed exestub package gives it to other projects (find_package(exestub)).
#
# EXESTUB_TOOL                      the exestub-tool that builds the editions
# EXESTUB_DEFAULT_STUB              the bootstrap raw editions (STORE) are written onto when STUB is
#                                   not given (a target or a file); empty: the tool's own
# EXESTUB_DEFAULT_ZSTD_STUB         the same for compressed editions: one with the decoder
# EXESTUB_EDITION_OUTPUT_DIRECTORY  where editions go when OUTPUT_DIRECTORY is not given; empty:
#                                   the current binary directory
include(${CMAKE_CURRENT_LIST_DIR}/exestub_payload.cmake)

# exestub_add_edition(NAME name PAYLOAD_LIST file [STRINGS file] [ICON file] [STUB target-or-file]
#                     [STORE | LEVEL n] [OUTPUT_NAME n] [OUTPUT_DIRECTORY dir]
#                     [PAYLOAD_DEPENDS targets-or-files...] [DEPENDS targets...])
#   Makes an edition with `exestub-tool build`: the files of PAYLOAD_LIST (one path per line,
#   BrelixUpdater.exe first) as the records, compressed into one container (zstd LEVEL, default 19)
#   or with STORE one record per resource, STRINGS (a strings file: "caption = TEXT" and
#   "message = TEXT", UTF-8) and ICON (an .ico file), by default the French edition's, written onto
#   STUB (default: EXESTUB_DEFAULT_ZSTD_STUB, with STORE EXESTUB_DEFAULT_STUB). The custom target
#   NAME makes
#   OUTPUT_DIRECTORY/OUTPUT_NAME.exe (default: EXESTUB_EDITION_OUTPUT_DIRECTORY/NAME.exe), which the
#   tool has checked as verify does before it is written; a refused input fails the build.
#   PAYLOAD_DEPENDS names what makes the payload files, DEPENDS what makes STRINGS or ICON. The
#   record time stamp is SOURCE_DATE_EPOCH as it was at configure time, when it was set.
function(exestub_add_edition)
  cmake_parse_arguments(ARG "STORE" "NAME;PAYLOAD_LIST;STRINGS;ICON;STUB;LEVEL;OUTPUT_NAME;OUTPUT_DIRECTORY"
    "PAYLOAD_DEPENDS;DEPENDS" ${ARGN})
  foreach(required NAME PAYLOAD_LIST)
    if(NOT ARG_${required})
      message(FATAL_ERROR "exestub_add_edition needs ${required}")
    endif()
  endforeach()
  if(NOT EXESTUB_TOOL)
    message(FATAL_ERROR "exestub_add_edition needs EXESTUB_TOOL, the exestub-tool to build with")
  endif()
  get_filename_component(list "${ARG_PAYLOAD_LIST}" ABSOLUTE)
  exestub_payload_files(LIST ${list} OUT_VAR files)

  set(output_name ${ARG_NAME})
  if(ARG_OUTPUT_NAME)
    set(output_name ${ARG_OUTPUT_NAME})
  endif()
  set(output_dir ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_OUTPUT_DIRECTORY)
    set(output_dir ${ARG_OUTPUT_DIRECTORY})
  elseif(EXESTUB_EDITION_OUTPUT_DIRECTORY)
    set(output_dir ${EXESTUB_EDITION_OUTPUT_DIRECTORY})
  endif()
  set(output ${output_dir}/${output_name}.exe)

  set(depends ${list} ${files} ${EXESTUB_TOOL})
  set(command ${EXESTUB_TOOL} build -o ${output} --list ${list})
  set(stub ${ARG_STUB})
  if(ARG_STORE)
    list(APPEND command --store)
    if(NOT stub)
      set(stub ${EXESTUB_DEFAULT_STUB})
    endif()
  else()
    if(ARG_LEVEL)
      list(APPEND command --level ${ARG_LEVEL})
    endif()
    if(NOT stub)
      set(stub ${EXESTUB_DEFAULT_ZSTD_STUB})
    endif()
  endif()
  if(TARGET ${stub})
    list(APPEND depends ${stub})
    set(stub $<TARGET_FILE:${stub}>)
  elseif(stub)
    get_filename_component(stub "${stub}" ABSOLUTE)
  endif()
  if(stub)
    list(APPEND depends ${stub})
    list(APPEND command --stub ${stub})
  endif()
  foreach(input STRINGS ICON)
    if(ARG_${input})
      get_filename_component(path "${ARG_${input}}" ABSOLUTE)
      string(TOLOWER ${input} option)
      list(APPEND command --${option} ${path})
      list(APPEND depends ${path})
    endif()
  endforeach()
  exestub_pin_time(STAMP ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.epoch COMMAND_VAR command
    STAMP_VAR stamp)
  exestub_split_depends(TARGETS_VAR target_deps FILES_VAR file_deps DEPENDS ${ARG_PAYLOAD_DEPENDS})
  list(APPEND depends ${stamp} ${file_deps})
  list(APPEND target_deps ${ARG_DEPENDS})

  file(MAKE_DIRECTORY ${output_dir})
  add_custom_command(OUTPUT ${output}
    COMMAND ${command}
    DEPENDS ${depends}
    COMMENT "Building the ${ARG_NAME} edition with exestub-tool build"
    VERBATIM)
  add_custom_target(${ARG_NAME} ALL DEPENDS ${output})
  if(target_deps)
    add_dependencies(${ARG_NAME} ${target_deps})
  endif()
  set_target_properties(${ARG_NAME} PROPERTIES EXESTUB_IMAGE ${output})
endfunction()
