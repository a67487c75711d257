# The 32-bit x86 toolchain with clang, for the libFuzzer build of the fuzz targets.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/toolchain-i386.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
