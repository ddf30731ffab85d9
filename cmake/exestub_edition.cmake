# exestub_add_bootstrap(TARGET RC_FILE file [RC_DEPENDS files...] [RC_INCLUDES dirs...] [OUTPUT_NAME n]
#                       [EXTRA_OBJECTS objects...] [EXTRA_LIBRARIES libs...])
#   Links one edition of the bootstrap: the shared entry and libraries, no C run-time, GUI subsystem,
#   imports from KERNEL32 and USER32 only, no time stamp, stripped; the edition's resources come
#   from RC_FILE (strings, icon, payload records). After the link, `exestub-tool finish` sets the
#   RT_RCDATA code page to 1252 and the CheckSum. EXTRA_OBJECTS and EXTRA_LIBRARIES are for test
#   editions only: objects linked before the libraries (so their definitions win) and what they need.
function(exestub_add_bootstrap target)
  cmake_parse_arguments(ARG "" "RC_FILE;OUTPUT_NAME" "RC_DEPENDS;RC_INCLUDES;EXTRA_OBJECTS;EXTRA_LIBRARIES" ${ARGN})
  add_executable(${target} WIN32 ${ARG_RC_FILE} $<TARGET_OBJECTS:exestub_entry> ${ARG_EXTRA_OBJECTS})
  if(ARG_RC_DEPENDS)
    set_source_files_properties(${ARG_RC_FILE} PROPERTIES OBJECT_DEPENDS "${ARG_RC_DEPENDS}")
  endif()
  if(ARG_RC_INCLUDES)
    target_include_directories(${target} PRIVATE ${ARG_RC_INCLUDES})
  endif()
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  target_link_options(${target} PRIVATE
    -nostdlib -nostartfiles -mwindows
    -Wl,-e,_EntryPoint@0 -Wl,--no-insert-timestamp -Wl,--fatal-warnings -s)
  target_link_libraries(${target} PRIVATE
    -Wl,--start-group ${EXESTUB_STUB_LIBRARIES} exestub_runtime kernel32 user32 gcc -Wl,--end-group
    ${ARG_EXTRA_LIBRARIES})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/stubs/exestub)
  # windres writes code page 0 into every resource data entry; the records need 1252. The step
  # then stores the recomputed CheckSum, and gives the same bytes however often it runs.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${EXESTUB_TOOL} finish $<TARGET_FILE:${target}> --rcdata-codepage 1252
    VERBATIM)
endfunction()
