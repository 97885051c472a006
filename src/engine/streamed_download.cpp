#include "engine/streamed_download.h"

#include "engine/disk_space.h"
#include "net/http_session.h"
#include "platform/path_text.h"
#include "storage/product.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {

namespace {

constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT {20000};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string system_reason(int error)
{
    return std::strerror(error);
}

// Collects what the server sends into pieces of DOWNLOAD_PIECE_SIZE and hands
// each whole piece to the file, as the last one, however short, at the end.
class PieceWriter {
public:
    PieceWriter(const fs::path& file_path, const std::string& url,
        const std::function<void(std::uint64_t, std::uint64_t)>& on_progress, const std::atomic<bool>& stop,
        const std::string& cancel_message, std::uint64_t ceiling)
        : path_(file_path)
        , url_(url)
        , on_progress_(on_progress)
        , stop_(stop)
        , cancel_message_(cancel_message)
        , ceiling_(ceiling)
    {
        pending_.reserve(DOWNLOAD_PIECE_SIZE);
    }

    // `expected` is the announced length, 0 when there is none.
    void open(std::uint64_t expected)
    {
        expected_ = expected;
        std::error_code ec;
        fs::remove(path_, ec);  // what an earlier attempt left takes no room from this one
        if (expected > 0)
            require_free_space(path_.parent_path(), expected, 0);  // the file is all it needs
#ifdef _WIN32
        file_.reset(_wfopen(path_.c_str(), L"wb"));
#else
        file_.reset(std::fopen(path_.c_str(), "wb"));
#endif
        if (!file_)
            throw std::runtime_error("Could not write " + path_to_utf8(path_) + ": " + system_reason(errno));
    }

    void take(std::string_view bytes)
    {
        received_ += bytes.size();
        // libcurl already ends an HTTP/1.1 body at its announced length and
        // drops what follows; this holds whatever the transport does.
        if (expected_ > 0 && received_ > expected_)
            throw RequestError(
                "Server sent more than the " + std::to_string(expected_) + " bytes it announced for " + url_);
        if (expected_ == 0 && received_ > ceiling_)
            throw RequestError("Server sent more than " + format_byte_size(ceiling_) + " for " + url_
                + " without announcing a size; the download was stopped there");
        while (!bytes.empty()) {
            const std::size_t room = DOWNLOAD_PIECE_SIZE - pending_.size();
            const std::size_t part = std::min(room, bytes.size());
            pending_.append(bytes.substr(0, part));
            bytes.remove_prefix(part);
            if (pending_.size() == DOWNLOAD_PIECE_SIZE)
                write_piece();
        }
    }

    void finish()
    {
        if (!pending_.empty())
            write_piece();
        if (file_ && std::fflush(file_.get()) != 0)
            throw std::runtime_error("Could not write " + path_to_utf8(path_) + ": " + system_reason(errno));
        std::FILE* file = file_.release();
        if (file != nullptr && std::fclose(file) != 0)
            throw std::runtime_error("Could not write " + path_to_utf8(path_) + ": " + system_reason(errno));
    }

    // Closes and deletes the file: nothing of a failed download stays behind.
    void discard() noexcept
    {
        file_.reset();
        std::error_code ec;
        fs::remove(path_, ec);
    }

private:
    void write_piece()
    {
        if (stop_.load())
            throw std::runtime_error(cancel_message_);
        if (std::fwrite(pending_.data(), 1, pending_.size(), file_.get()) != pending_.size())
            throw std::runtime_error("Could not write " + path_to_utf8(path_) + ": " + system_reason(errno));
        written_ += pending_.size();
        pending_.clear();
        on_progress_(written_, expected_);
    }

    const fs::path& path_;
    const std::string& url_;
    const std::function<void(std::uint64_t, std::uint64_t)>& on_progress_;
    const std::atomic<bool>& stop_;
    const std::string& cancel_message_;
    const std::uint64_t ceiling_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string pending_;
    std::uint64_t expected_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t written_ = 0;
};

// The expected total from the Content-Length as the server wrote it. libcurl
// reads "12abc" as 12 and would end the body there, so anything but digits
// fails the download; no header, or an empty one, means no known total.
std::uint64_t expected_total(const HttpResponse& headers, const std::string& url)
{
    if (headers.content_length)
        return *headers.content_length;
    if (headers.content_length_text.empty())
        return 0;
    throw RequestError("Server sent a Content-Length of \"" + headers.content_length_text + "\" for " + url
        + ", which is not a whole number");
}

}  // namespace

fs::path partial_download_path(const fs::path& target)
{
    fs::path partial = target;
    partial += path_from_utf8(std::string(PARTIAL_DOWNLOAD_SUFFIX));
    return partial;
}

void stream_download(HttpSession& session, const std::string& url, const fs::path& target,
    const std::function<void(std::uint64_t, std::uint64_t)>& on_progress, const std::atomic<bool>& stop,
    const std::string& cancel_message, std::uint64_t ceiling)
{
    const fs::path partial = partial_download_path(target);
    PieceWriter writer(partial, url, on_progress, stop, cancel_message, ceiling);
    try {
        session.get_streamed(
            url, DOWNLOAD_TIMEOUT,
            [&](const HttpResponse& headers) {
                require_success(headers, url);
                writer.open(expected_total(headers, url));
            },
            [&](std::string_view piece) { writer.take(piece); }, &stop);
        writer.finish();
        std::error_code ec;
        fs::rename(partial, target, ec);
        if (ec)
            throw std::runtime_error("Could not write " + path_to_utf8(target) + ": " + ec.message());
    } catch (...) {
        writer.discard();
        // The session also ends a stalled transfer once `stop` is set, with
        // its own words; the user is told the job's.
        if (stop.load())
            throw std::runtime_error(cancel_message);
        throw;
    }
}

}  // namespace varnow
