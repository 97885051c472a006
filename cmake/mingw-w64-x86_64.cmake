# Cross-build for 64-bit Windows with mingw-w64's posix-threads compilers
# (std::thread and std::mutex need them). Everything is linked statically, so
# an .exe runs on a bare Windows, or under Wine, without DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARNOW_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARNOW_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNOW_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNOW_MINGW_TRIPLET}-windres)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VARNOW_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine where it is installed.
find_program(VARNOW_WINE NAMES wine wine64)
if(VARNOW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNOW_WINE})
endif()
