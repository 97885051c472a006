# utf8proc ships no CMake package on Debian; vcpkg ships one. Use either.
find_package(utf8proc CONFIG QUIET)
if(TARGET utf8proc::utf8proc)
  set(Utf8proc_FOUND TRUE)
  return()
endif()
find_package(unofficial-utf8proc CONFIG QUIET)
if(TARGET utf8proc)
  add_library(utf8proc::utf8proc ALIAS utf8proc)
  set(Utf8proc_FOUND TRUE)
  return()
endif()

find_path(Utf8proc_INCLUDE_DIR utf8proc.h)
find_library(Utf8proc_LIBRARY NAMES utf8proc utf8proc_static)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Utf8proc REQUIRED_VARS Utf8proc_LIBRARY Utf8proc_INCLUDE_DIR)
if(Utf8proc_FOUND AND NOT TARGET utf8proc::utf8proc)
  add_library(utf8proc::utf8proc UNKNOWN IMPORTED)
  set_target_properties(utf8proc::utf8proc PROPERTIES
    IMPORTED_LOCATION "${Utf8proc_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Utf8proc_INCLUDE_DIR}")
  # On Windows the header declares the functions as a DLL's unless told that
  # the library is a static one.
  if(WIN32 AND Utf8proc_LIBRARY MATCHES "\\.a$|_static\\.lib$")
    set_target_properties(utf8proc::utf8proc PROPERTIES INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
  endif()
endif()
