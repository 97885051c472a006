# libdeflate: whole-buffer DEFLATE decompression and CRC-32. Releases from 1.15
# (and vcpkg) ship a CMake package with a shared and a static target; Debian's
# 1.14 ships only the header and the library. Either way the result is the
# imported target libdeflate::libdeflate.
if(TARGET libdeflate::libdeflate)
  set(Libdeflate_FOUND TRUE)
  return()
endif()

find_package(libdeflate CONFIG QUIET)
foreach(candidate libdeflate::libdeflate_shared libdeflate::libdeflate_static)
  if(TARGET ${candidate})
    add_library(libdeflate::libdeflate INTERFACE IMPORTED)
    set_target_properties(libdeflate::libdeflate PROPERTIES INTERFACE_LINK_LIBRARIES ${candidate})
    set(Libdeflate_FOUND TRUE)
    return()
  endif()
endforeach()

find_path(Libdeflate_INCLUDE_DIR libdeflate.h)
find_library(Libdeflate_LIBRARY NAMES deflate libdeflate deflatestatic)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libdeflate REQUIRED_VARS Libdeflate_LIBRARY Libdeflate_INCLUDE_DIR)
if(Libdeflate_FOUND AND NOT TARGET libdeflate::libdeflate)
  add_library(libdeflate::libdeflate UNKNOWN IMPORTED)
  set_target_properties(libdeflate::libdeflate PROPERTIES
    IMPORTED_LOCATION "${Libdeflate_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Libdeflate_INCLUDE_DIR}")
endif()
mark_as_advanced(Libdeflate_INCLUDE_DIR Libdeflate_LIBRARY)
