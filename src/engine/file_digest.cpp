#include "engine/file_digest.h"

#include "platform/shared_file_reader.h"

#include <libdeflate.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace varnow {

namespace {

// Large enough that a read call and the digest's update handle a useful
// amount, small enough that a stop is noticed within a few milliseconds.
constexpr std::size_t PIECE_SIZE = 1024 * 1024;

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class Sha256 {
public:
    Sha256()
        : context_(EVP_MD_CTX_new())
    {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("Could not start a SHA-256 digest.");
    }

    void update(const char* data, std::size_t size)
    {
        if (EVP_DigestUpdate(context_.get(), data, size) != 1)
            throw std::runtime_error("Could not compute a SHA-256 digest.");
    }

    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &size) != 1)
            throw std::runtime_error("Could not compute a SHA-256 digest.");
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < size; ++i) {
            text += DIGITS[digest[i] >> 4];
            text += DIGITS[digest[i] & 0xf];
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context_;
};

}  // namespace

std::optional<FileDigest> digest_file(const std::filesystem::path& file, bool with_sha256,
    const std::function<void(std::uint64_t piece)>& on_piece, const std::atomic<bool>& stop)
{
    platform::SharedFileReader reader(file);
    std::optional<Sha256> sha256;
    if (with_sha256)
        sha256.emplace();
    std::vector<char> piece(PIECE_SIZE);
    FileDigest digest;
    for (;;) {
        if (stop.load())
            return std::nullopt;
        const std::size_t count = reader.read_at(digest.size, piece.data(), piece.size());
        if (count == 0)
            break;
        digest.crc32 = libdeflate_crc32(digest.crc32, piece.data(), count);
        if (sha256)
            sha256->update(piece.data(), count);
        digest.size += count;
        if (on_piece)
            on_piece(count);
    }
    if (sha256)
        digest.sha256 = sha256->hex();
    return digest;
}

}  // namespace varnow
