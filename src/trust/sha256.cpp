/*
 * Hashes bytes through libcrypto and writes the digest as hexadecimal text. The constructor starts
 * the hash, update feeds it pieces in order, and hex_digest finishes it, so no update may follow.
 * sha256_of_file runs that sequence over a file, block by block.
 */
#include "trust/sha256.h"

#include "platform/path_text.h"
#include "trust/crypto_library.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace varnow {

struct Sha256::Context {
    // Must stay declared before handle, whose initialiser calls through it.
    const CryptoLibrary& crypto = crypto_library();
    EVP_MD_CTX* handle = crypto.EVP_MD_CTX_new();
    ~Context() { crypto.EVP_MD_CTX_free(handle); }
};

Sha256::Sha256()
    : context_(std::make_unique<Context>())
{
    if (context_->handle == nullptr
        || context_->crypto.EVP_DigestInit_ex(context_->handle, context_->crypto.EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("Could not start a SHA-256 hash.");
}

// Defined here because deleting Context needs its complete type.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes)
{
    if (context_->crypto.EVP_DigestUpdate(context_->handle, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("Could not compute a SHA-256 hash.");
}

std::string Sha256::hex_digest()
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    if (context_->crypto.EVP_DigestFinal_ex(context_->handle, digest.data(), &length) != 1)
        throw std::runtime_error("Could not compute a SHA-256 hash.");
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    // The high half of a byte comes first: 0xa7 gives "a7".
    for (unsigned int i = 0; i < length; ++i) {
        hex += DIGITS[digest[i] >> 4];
        hex += DIGITS[digest[i] & 0x0f];
    }
    return hex;
}

std::string sha256_of_file(
    const std::filesystem::path& file, const std::atomic<bool>& stop, const std::string& cancel_message)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("Could not read " + path_to_utf8(file) + ": " + std::strerror(errno));
    Sha256 hash;
    std::vector<char> buffer(1024 * 1024);
    while (in) {
        if (stop.load())
            throw std::runtime_error(cancel_message);
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually falls short and fails the stream, yet its bytes still count: 1.5
        // MiB arrives as 1048576 and then 524288 bytes.
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    // End of file and a read error both end the loop; only bad() keeps a partly read file from
    // yielding a digest.
    if (in.bad())
        throw std::runtime_error("Could not read " + path_to_utf8(file) + ".");
    return hash.hex_digest();
}

}  // namespace varnow
