# Cross-build of the whole launcher for 64-bit Windows: mingw-w64's toolchain
# (mingw-w64-x86_64.cmake) with the static libraries that scripts/windows-stack
# builds. The stack's prefix comes from VARNOW_WINDOWS_STACK (a cache setting
# or the environment variable of that name).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

if(NOT VARNOW_WINDOWS_STACK AND DEFINED ENV{VARNOW_WINDOWS_STACK})
  set(VARNOW_WINDOWS_STACK "$ENV{VARNOW_WINDOWS_STACK}")
endif()
if(NOT VARNOW_WINDOWS_STACK OR NOT EXISTS "${VARNOW_WINDOWS_STACK}/.complete")
  message(FATAL_ERROR "VARNOW_WINDOWS_STACK must name a complete prefix of scripts/windows-stack "
    "(scripts/windows-stack --print-prefix), got '${VARNOW_WINDOWS_STACK}'")
endif()
# CMake reads this file again for its own test projects, which see the
# setting only when it is passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNOW_WINDOWS_STACK)

list(APPEND CMAKE_FIND_ROOT_PATH "${VARNOW_WINDOWS_STACK}")
set(OPENSSL_ROOT_DIR "${VARNOW_WINDOWS_STACK}")
set(OPENSSL_USE_STATIC_LIBS TRUE)
# Qt's tools (moc, rcc, uic) are the build machine's, of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
