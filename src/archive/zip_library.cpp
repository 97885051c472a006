/*
 * Fills one table of libzip function pointers on first use and hands out that same table
 * afterwards; depending on VARNOW_ZIP_SONAME, the entries are resolved from a shared library at
 * run time or taken from the linked functions.
 */
#include "archive/zip_library.h"

#include "archive/extract_error.h"

#include <stdexcept>
#include <string>

#ifdef VARNOW_ZIP_SONAME
#include "platform/shared_library.h"
#endif

namespace varnow {
namespace {

ZipLibrary open_library()
{
    ZipLibrary library;
#ifdef VARNOW_ZIP_SONAME
    try {
        void* handle = platform::open_shared_library(VARNOW_ZIP_SONAME);
// For fread this looks up "zip_fread" for library.fread; a throw abandons the half-filled table.
#define VARNOW_ZIP_RESOLVE(name) platform::resolve_function(library.name, handle, VARNOW_ZIP_SONAME, "zip_" #name);
        VARNOW_ZIP_FUNCTIONS(VARNOW_ZIP_RESOLVE)
#undef VARNOW_ZIP_RESOLVE
    } catch (const std::runtime_error& e) {
        throw ExtractError(std::string("Could not open the archive reader: ") + e.what());
    }
#else
#define VARNOW_ZIP_LINK(name) library.name = &::zip_##name;
    VARNOW_ZIP_FUNCTIONS(VARNOW_ZIP_LINK)
#undef VARNOW_ZIP_LINK
#endif
    return library;
}

}  // namespace

const ZipLibrary& zip_library()
{
    // A throwing initialiser leaves it to the next call to try again.
    static const ZipLibrary library = open_library();
    return library;
}

}  // namespace varnow
