#pragma once

#include <zip.h>

namespace varnow {

// Every libzip function that archive extraction calls.
#define VARNOW_ZIP_FUNCTIONS(X)                                                                                        \
    X(compression_method_supported)                                                                                    \
    X(discard)                                                                                                         \
    X(error_fini)                                                                                                      \
    X(error_code_zip)                                                                                                  \
    X(error_init)                                                                                                      \
    X(error_init_with_code)                                                                                            \
    X(error_set)                                                                                                       \
    X(error_strerror)                                                                                                  \
    X(error_to_data)                                                                                                   \
    X(fclose)                                                                                                          \
    X(file_get_error)                                                                                                  \
    X(file_get_external_attributes)                                                                                    \
    X(file_strerror)                                                                                                   \
    X(fopen_index)                                                                                                     \
    X(fread)                                                                                                           \
    X(get_name)                                                                                                        \
    X(get_num_entries)                                                                                                 \
    X(open_from_source)                                                                                                \
    X(source_filep_create)                                                                                             \
    X(source_function_create)                                                                                          \
    X(source_free)                                                                                                     \
    X(source_seek_compute_offset)                                                                                      \
    X(stat_index)                                                                                                      \
    X(stat_init)                                                                                                       \
    X(strerror)

// libzip as extraction reaches it. Away from Windows the shared library is
// opened at the first extraction rather than by the program loader, which
// would map it and the cryptography library it needs before the window's
// first paint.
struct ZipLibrary {
#define VARNOW_ZIP_FUNCTION_POINTER(name) decltype(&::zip_##name) name = nullptr;
    VARNOW_ZIP_FUNCTIONS(VARNOW_ZIP_FUNCTION_POINTER)
#undef VARNOW_ZIP_FUNCTION_POINTER
};

// libzip, opened on the first call; throws ExtractError naming the library and
// the reason when it cannot be, and tries again on the next call.
const ZipLibrary& zip_library();

}  // namespace varnow
