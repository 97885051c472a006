# One interface target that every target of ours links: language level, warnings,
# Qt defines and, when asked for, the sanitizers and the fuzzing instrumentation.
add_library(varnow_settings INTERFACE)
add_library(varnow::settings ALIAS varnow_settings)

target_compile_features(varnow_settings INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)

target_compile_definitions(varnow_settings INTERFACE
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_KEYWORDS
  # A QString is never made from a char* whose encoding nobody stated, and
  # concatenations build their result in one allocation.
  QT_NO_CAST_FROM_ASCII
  QT_USE_QSTRINGBUILDER
  QT_DISABLE_DEPRECATED_UP_TO=0x060400
  $<$<PLATFORM_ID:Windows>:UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN>)

if(MSVC)
  target_compile_options(varnow_settings INTERFACE /W4 /permissive- /utf-8 /Zc:__cplusplus
    $<$<BOOL:${VARNOW_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(varnow_settings INTERFACE -Wall -Wextra -Wpedantic
    -Wold-style-cast -Wnon-virtual-dtor
    $<$<BOOL:${VARNOW_WARNINGS_AS_ERRORS}>:-Werror>)
endif()

if(VARNOW_SANITIZE)
  if(MSVC)
    target_compile_options(varnow_settings INTERFACE /fsanitize=address)
  else()
    target_compile_options(varnow_settings INTERFACE
      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(varnow_settings INTERFACE -fsanitize=address,undefined)
  endif()
endif()

if(VARNOW_SANITIZE_THREAD)
  if(VARNOW_SANITIZE)
    message(FATAL_ERROR "VARNOW_SANITIZE_THREAD cannot be combined with VARNOW_SANITIZE")
  endif()
  target_compile_options(varnow_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(varnow_settings INTERFACE -fsanitize=thread)
endif()

# The fuzz targets steer by the coverage of everything they call, so every
# library of ours is instrumented for libFuzzer; only the targets under fuzz/
# link its driver, which brings main().
if(VARNOW_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VARNOW_BUILD_FUZZERS needs clang (libFuzzer), got ${CMAKE_CXX_COMPILER_ID}")
  endif()
  target_compile_options(varnow_settings INTERFACE -fsanitize=fuzzer-no-link)
endif()

# A library that only background work needs: linked as usual on Windows;
# elsewhere `target` gets its headers alone and the library's soname in
# `define`, and opens it at its first use (platform/shared_library.h), so that
# start-up does not map it and everything it depends on. The soname is the one
# the imported target states, else `fallback`; a sixth argument names the
# library outright (tests of a library that cannot be found).
function(varnow_open_at_first_use target imported define fallback)
  if(WIN32)
    target_link_libraries(${target} PRIVATE ${imported})
    return()
  endif()
  set(soname ${fallback})
  get_target_property(configurations ${imported} IMPORTED_CONFIGURATIONS)
  foreach(configuration IN LISTS configurations)
    get_target_property(stated ${imported} IMPORTED_SONAME_${configuration})
    if(stated)
      set(soname ${stated})
      break()
    endif()
  endforeach()
  if(ARGC GREATER 4)
    set(soname ${ARGV4})
  endif()
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE ${define}="${soname}")
endfunction()
