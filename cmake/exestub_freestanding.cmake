# EXESTUB_FREESTANDING_FLAGS: how every program and library without the C run-time is compiled
# (the bootstrap, the test programs that stand in for it, the benchmark's programs): no run-time,
# no exceptions, no unwind tables, no guard variables, no compiler name in the image.
set(EXESTUB_FREESTANDING_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-threadsafe-statics -fno-ident -fno-stack-protector -Os)
