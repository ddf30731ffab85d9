# The payload of a bootstrap edition: payload files wrapped into records by `exestub-tool pack`.
#
# exestub_pack_payload(TARGET name OUT_RC var LIST file [DEPENDS targets-or-files...])
#   Adds the custom target `name`, which runs `${EXESTUB_TOOL} pack --list file` into a folder of
#   the current binary directory, and sets `var` to the resource script fragment it writes
#   (payload.rc: RT_RCDATA 1000, 1001, ... in the list's order). The files the list names are read at
#   configure time and become dependencies, so a changed payload file is packed again; an edited list
#   configures again. DEPENDS names what makes those files (targets run first). The record time stamp
#   is SOURCE_DATE_EPOCH as it was at configure time, when it was set.
include(${CMAKE_CURRENT_LIST_DIR}/exestub_payload_list.cmake)

# exestub_payload_files(LIST file OUT_VAR var)
#   Sets `var` to the files the list names, as `${EXESTUB_TOOL} build --print-paths` reads it (the
#   tool is the one reader of list files). The list is read at configure time, and an edited list
#   configures again.
function(exestub_payload_files)
  cmake_parse_arguments(ARG "" "LIST;OUT_VAR" "" ${ARGN})
  get_filename_component(list "${ARG_LIST}" ABSOLUTE)
  if(NOT EXISTS "${list}")
    message(FATAL_ERROR "The payload list ${list} does not exist")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
  exestub_list_payload(TOOL ${EXESTUB_TOOL} LIST ${list} OUT_VAR files)
  set(${ARG_OUT_VAR} ${files} PARENT_SCOPE)
endfunction()

# exestub_pin_time(STAMP file COMMAND_VAR var STAMP_VAR var)
#   When SOURCE_DATE_EPOCH is set at configure time: writes its value to STAMP (only when it
#   changes, so that a new time stamp builds again and an old one does not), runs the command in
#   COMMAND_VAR with it in the environment, and sets STAMP_VAR to STAMP for the command's
#   dependencies; otherwise leaves the command and sets STAMP_VAR empty.
function(exestub_pin_time)
  cmake_parse_arguments(ARG "" "STAMP;COMMAND_VAR;STAMP_VAR" "" ${ARGN})
  set(${ARG_STAMP_VAR} "" PARENT_SCOPE)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    file(CONFIGURE OUTPUT ${ARG_STAMP} CONTENT "$ENV{SOURCE_DATE_EPOCH}\n")
    set(${ARG_COMMAND_VAR} ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}
      ${${ARG_COMMAND_VAR}} PARENT_SCOPE)
    set(${ARG_STAMP_VAR} ${ARG_STAMP} PARENT_SCOPE)
  endif()
endfunction()

# exestub_split_depends(TARGETS_VAR var FILES_VAR var DEPENDS items...)
#   Sorts DEPENDS into targets (and relative names, taken for targets) and absolute file paths.
function(exestub_split_depends)
  cmake_parse_arguments(ARG "" "TARGETS_VAR;FILES_VAR" "DEPENDS" ${ARGN})
  set(targets "")
  set(files "")
  foreach(dep IN LISTS ARG_DEPENDS)
    if(TARGET ${dep} OR NOT IS_ABSOLUTE "${dep}")
      list(APPEND targets ${dep})
    else()
      list(APPEND files ${dep})
    endif()
  endforeach()
  set(${ARG_TARGETS_VAR} ${targets} PARENT_SCOPE)
  set(${ARG_FILES_VAR} ${files} PARENT_SCOPE)
endfunction()

function(exestub_pack_payload)
  cmake_parse_arguments(ARG "" "TARGET;OUT_RC;LIST" "DEPENDS" ${ARGN})
  if(NOT ARG_TARGET OR NOT ARG_OUT_RC OR NOT ARG_LIST)
    message(FATAL_ERROR "exestub_pack_payload needs TARGET, OUT_RC and LIST")
  endif()
  get_filename_component(list "${ARG_LIST}" ABSOLUTE)
  if(NOT EXISTS "${list}")
    message(FATAL_ERROR "The payload list ${list} does not exist")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")

  exestub_payload_files(LIST ${list} OUT_VAR files)

  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET})
  # The fragment is the one output to name: it names the records, in the generation folder of the
  # run that wrote it, and changes with every run.
  set(outputs ${out_dir}/payload.rc)

  set(command ${EXESTUB_TOOL} pack --list ${list} -o ${out_dir})
  exestub_pin_time(STAMP ${out_dir}.epoch COMMAND_VAR command STAMP_VAR stamp)
  exestub_split_depends(TARGETS_VAR target_deps FILES_VAR file_deps DEPENDS ${ARG_DEPENDS})

  add_custom_command(OUTPUT ${outputs}
    COMMAND ${command}
    DEPENDS ${list} ${files} ${file_deps} ${stamp} ${EXESTUB_TOOL}
    COMMENT "Packing the payload records of ${ARG_TARGET}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} DEPENDS ${outputs})
  if(target_deps)
    add_dependencies(${ARG_TARGET} ${target_deps})
  endif()
  set(${ARG_OUT_RC} ${out_dir}/payload.rc PARENT_SCOPE)
endfunction()
