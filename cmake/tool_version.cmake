# Writes OUT, a header naming the commit the tools are built from: -DSOURCE=<tree> -DOUT=<header>.
# Run at every build; OUT is rewritten only when its text changes, so an unchanged commit rebuilds
# nothing. Outside a git checkout the commit is "unknown"; uncommitted changes to tracked files
# add "-modified".
set(commit "unknown")
set(date "")
execute_process(COMMAND git -C "${SOURCE}" rev-parse --short=12 HEAD
  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
if(NOT failed AND NOT head STREQUAL "")
  set(commit "${head}")
  execute_process(COMMAND git -C "${SOURCE}" log -1 --format=%cs
    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # Reading the status must not take the index lock another git command may hold.
  set(ENV{GIT_OPTIONAL_LOCKS} 0)
  execute_process(COMMAND git -C "${SOURCE}" status --porcelain --untracked-files=no
    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT changes STREQUAL "")
    string(APPEND commit "-modified")
  endif()
endif()
set(text "// Made by cmake/tool_version.cmake at build time.\n#pragma once\n#define EXESTUB_TOOL_COMMIT \"${commit}\"\n#define EXESTUB_TOOL_COMMIT_DATE \"${date}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
