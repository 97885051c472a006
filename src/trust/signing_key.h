#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace varnow {

// An Ed25519 public key: the 32 bytes that RFC 8032 encodes it as.
using SigningKey = std::array<unsigned char, 32>;

// The key written as base64 of its 32 bytes (what
// `openssl pkey -pubout -outform DER | tail -c 32 | base64` prints), or
// nullopt for an empty text: a build without a key. Blanks around it are
// ignored. Throws std::invalid_argument for any other text.
std::optional<SigningKey> parse_signing_key(std::string_view base64);

// Whether `signature`, 64 raw bytes, is `key`'s Ed25519 signature of
// `message`. Throws std::runtime_error when libcrypto cannot be opened.
bool is_signed_by(const SigningKey& key, std::string_view message, std::string_view signature);

}  // namespace varnow
