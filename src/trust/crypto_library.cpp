/*
 * Fills one process-wide table of libcrypto function pointers, resolved by name from a shared
 * library when VARNOW_CRYPTO_SONAME is defined and bound at link time otherwise.
 */
#include "trust/crypto_library.h"

#ifdef VARNOW_CRYPTO_SONAME
#include "platform/shared_library.h"
#endif

namespace varnow {
namespace {

CryptoLibrary open_library()
{
    CryptoLibrary library;
#ifdef VARNOW_CRYPTO_SONAME
    void* handle = platform::open_shared_library(VARNOW_CRYPTO_SONAME);
// The field name doubles as the symbol to look up, so the two must be spelt alike.
#define VARNOW_CRYPTO_RESOLVE(name) platform::resolve_function(library.name, handle, VARNOW_CRYPTO_SONAME, #name);
    VARNOW_CRYPTO_FUNCTIONS(VARNOW_CRYPTO_RESOLVE)
#undef VARNOW_CRYPTO_RESOLVE
#else
#define VARNOW_CRYPTO_LINK(name) library.name = &::name;
    VARNOW_CRYPTO_FUNCTIONS(VARNOW_CRYPTO_LINK)
#undef VARNOW_CRYPTO_LINK
#endif
    return library;
}

}  // namespace

const CryptoLibrary& crypto_library()
{
    // A throwing initialiser leaves it to the next call to try again.
    static const CryptoLibrary library = open_library();
    return library;
}

}  // namespace varnow
