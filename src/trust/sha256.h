#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace varnow {

// SHA-256 over bytes given piece by piece.
class Sha256 {
public:
    // Throws std::runtime_error when libcrypto cannot be opened.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest as 64 lower-case hexadecimal digits; ends the hashing.
    std::string hex_digest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The SHA-256 of a file's bytes as lower-case hexadecimal. Fails with
// `cancel_message` once `stop` is set, and with the system's reason when the
// file cannot be read.
std::string sha256_of_file(
    const std::filesystem::path& file, const std::atomic<bool>& stop, const std::string& cancel_message);

}  // namespace varnow
