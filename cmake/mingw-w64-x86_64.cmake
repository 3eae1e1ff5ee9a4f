# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix threads flavour,
# which std::thread and std::mutex need). Programs built with it run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
# Libraries built for this target elsewhere (ICU_ROOT) are found as well as mingw's own.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${ICU_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static C and C++ runtimes: the programs need no DLLs from the compiler beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(_wine64 NAMES wine64 wine PATHS /usr/lib/wine)
  if(_wine64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${_wine64})
  endif()
endif()
