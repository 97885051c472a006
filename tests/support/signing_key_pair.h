#pragma once

// An Ed25519 key pair of a test's own, made with libcrypto, for signing a
// site's catalogue of archives the way the publishing tool does.

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnow::test {

class SigningKeyPair {
public:
    SigningKeyPair()
        : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free)
    {
        if (!key_)
            throw std::runtime_error("could not make an Ed25519 key");
    }

    // The public key as the launcher's build takes it: base64 of its 32 bytes.
    std::string public_key_base64() const
    {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &length) != 1 || length != sizeof raw)
            throw std::runtime_error("could not read the public key");
        unsigned char text[45];
        EVP_EncodeBlock(text, raw, sizeof raw);
        return std::string(reinterpret_cast<const char*>(text), 44);
    }

    // The 64 raw bytes of the signature of `message`.
    std::string sign(std::string_view message) const
    {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1
            || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size())
                != 1
            || length != 64)
            throw std::runtime_error("could not sign");
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace varnow::test
