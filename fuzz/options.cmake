# SOLENVAR_FUZZ: build the fuzz targets as libFuzzer programs (clang only). The libraries
# they link are built with the same sanitizers and with coverage instrumentation, so that
# the fuzzer sees inside them. Without the option each target is a replay program built with
# the normal compiler, and ctest runs it over its corpus.
option(SOLENVAR_FUZZ "Build the fuzz targets with libFuzzer, AddressSanitizer and UBSan (clang)" OFF)
if(SOLENVAR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SOLENVAR_FUZZ needs clang: configure with -DCMAKE_TOOLCHAIN_FILE=fuzz/toolchain-i386-clang.cmake")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
