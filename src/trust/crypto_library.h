#pragma once

#include <openssl/evp.h>

namespace varnow {

// Every libcrypto function that the checks of archives call.
#define VARNOW_CRYPTO_FUNCTIONS(X)                                                                                     \
    X(EVP_MD_CTX_new)                                                                                                  \
    X(EVP_MD_CTX_free)                                                                                                 \
    X(EVP_sha256)                                                                                                      \
    X(EVP_DigestInit_ex)                                                                                               \
    X(EVP_DigestUpdate)                                                                                                \
    X(EVP_DigestFinal_ex)                                                                                              \
    X(EVP_PKEY_new_raw_public_key)                                                                                     \
    X(EVP_PKEY_free)                                                                                                   \
    X(EVP_DigestVerifyInit)                                                                                            \
    X(EVP_DigestVerify)

// libcrypto as the checks reach it. Away from Windows it is opened at the
// first check, like libcurl, so that start-up does not map it.
struct CryptoLibrary {
#define VARNOW_CRYPTO_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
    VARNOW_CRYPTO_FUNCTIONS(VARNOW_CRYPTO_FUNCTION_POINTER)
#undef VARNOW_CRYPTO_FUNCTION_POINTER
};

// libcrypto, opened on the first call; throws std::runtime_error naming the
// library and the reason when it cannot be, and tries again on the next call.
const CryptoLibrary& crypto_library();

}  // namespace varnow
