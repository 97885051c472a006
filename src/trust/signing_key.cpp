/*
 * Turns the base64 text of a public key into its raw bytes and checks Ed25519 signatures with
 * them. Decoding is strict, so a mistyped key throws and is not taken for an absent one. The check
 * itself goes through the shared libcrypto table.
 */
#include "trust/signing_key.h"

#include "platform/ascii_text.h"
#include "trust/crypto_library.h"

#include <memory>
#include <string>
#include <vector>

namespace varnow {

namespace {

std::optional<unsigned> base64_digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0' + 52);
    if (c == '+')
        return 62U;
    if (c == '/')
        return 63U;
    return std::nullopt;
}

// Standard base64 with its padding; nullopt for anything else.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // Strips two signs at most; a third stays in the text and is refused as a digit.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::vector<unsigned char> bytes;
    unsigned bits = 0;
    int pending = 0;
    for (char c : text.substr(0, text.size() - padding)) {
        const std::optional<unsigned> digit = base64_digit(c);
        if (!digit)
            return std::nullopt;
        // For "TQ==", T is 19 and Q is 16, so bits becomes 1232 with 12 pending; the top 8 give
        // byte 77 and the 4 left over are zero. "TR==" would leave a 1 and be refused. In longer
        // texts old bits fall off the top, which is harmless as their bytes are already stored.
        bits = (bits << 6) | *digit;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes.push_back(static_cast<unsigned char>((bits >> pending) & 0xff));
        }
    }
    // The bits left over by the padding must be zero, so one key has one text.
    if ((bits & ((1U << pending) - 1)) != 0)
        return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<SigningKey> parse_signing_key(std::string_view base64)
{
    base64 = trimmed(base64);
    if (base64.empty())
        return std::nullopt;
    const std::optional<std::vector<unsigned char>> bytes = decode_base64(base64);
    SigningKey key {};
    if (!bytes || bytes->size() != key.size())
        throw std::invalid_argument(
            "The signing key is not the base64 text of a 32-byte Ed25519 public key: " + std::string(base64));
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool is_signed_by(const SigningKey& key, std::string_view message, std::string_view signature)
{
    // A wrong length is an ordinary mismatch, answered before libcrypto is needed.
    if (signature.size() != 64)
        return false;
    const CryptoLibrary& crypto = crypto_library();
    const std::unique_ptr<EVP_PKEY, decltype(crypto.EVP_PKEY_free)> public_key(
        crypto.EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), crypto.EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(crypto.EVP_MD_CTX_free)> context(
        crypto.EVP_MD_CTX_new(), crypto.EVP_MD_CTX_free);
    // The digest type is null because Ed25519 does its own hashing.
    if (!public_key || !context
        || crypto.EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1)
        throw std::runtime_error("Could not start checking a signature.");
    // Ed25519 verifies in one call over the whole message. Errors can come back as negative
    // values, so only exactly 1 counts as valid.
    return crypto.EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
               signature.size(), reinterpret_cast<const unsigned char*>(message.data()), message.size())
        == 1;
}

}  // namespace varnow
