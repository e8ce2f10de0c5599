# Cross-compiles for 64-bit Windows with MinGW-w64 (GCC, POSIX thread model:
# the win32 model has no std::mutex). The program is linked statically, so the
# .exe needs only the system's own DLLs; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KB_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KB_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KB_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KB_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW sysroot only; Boost (header-only
# here) is reached through cmake/windows/dependencies.cmake, never through
# all of /usr/include, which holds glibc's headers.
set(CMAKE_FIND_ROOT_PATH /usr/${KB_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 API level. Big objects: the WebSocket unit has more sections than
# the default object format holds at low optimisation.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -Wa,-mbig-obj")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(KB_WINE NAMES wine wine64)
if(KB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KB_WINE})
endif()
