# Fails when IMAGE holds the fault seam: the name of its plan variable, EXESTUB_FAULTS, in UTF-16LE.
file(READ ${IMAGE} bytes HEX)
string(FIND "${bytes}" "45005800450053005400550042005f004600410055004c0054005300" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "${IMAGE} holds the fault seam")
endif()
