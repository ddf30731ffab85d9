# Fails unless IMAGE is a large-address-aware PE32 GUI image whose import table names exactly
# KERNEL32.dll and USER32.dll.
execute_process(COMMAND ${OBJDUMP} -p ${IMAGE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${IMAGE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]*" dlls "${dump}")
list(SORT dlls)
if(NOT dlls STREQUAL "DLL Name: KERNEL32.dll;DLL Name: USER32.dll")
  message(FATAL_ERROR "unexpected imports: ${dlls}")
endif()
if(NOT dump MATCHES "Magic[ \t]+010b" OR NOT dump MATCHES "Subsystem[ \t]+00000002")
  message(FATAL_ERROR "not a PE32 Windows GUI image")
endif()
# The payload limit of the tools assumes the flag: without it, 640 MiB editions fail to start.
if(NOT dump MATCHES "large address aware")
  message(FATAL_ERROR "not large-address-aware")
endif()
message(STATUS "imports: ${dlls}")
