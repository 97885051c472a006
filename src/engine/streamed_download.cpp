#include "engine/streamed_download.h"

#include "net/http_session.h"
#include "platform/path_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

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
    PieceWriter(const std::filesystem::path& target, const std::function<void(double)>& on_fraction,
        const std::atomic<bool>& stop, const std::string& cancel_message)
        : target_(target)
        , on_fraction_(on_fraction)
        , stop_(stop)
        , cancel_message_(cancel_message)
    {
        pending_.reserve(DOWNLOAD_PIECE_SIZE);
    }

    void open(std::uint64_t expected)
    {
        expected_ = expected;
#ifdef _WIN32
        file_.reset(_wfopen(target_.c_str(), L"wb"));
#else
        file_.reset(std::fopen(target_.c_str(), "wb"));
#endif
        if (!file_)
            throw std::runtime_error("Could not write " + path_to_utf8(target_) + ": " + system_reason(errno));
    }

    void take(std::string_view bytes)
    {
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
            throw std::runtime_error("Could not write " + path_to_utf8(target_) + ": " + system_reason(errno));
        std::FILE* file = file_.release();
        if (file != nullptr && std::fclose(file) != 0)
            throw std::runtime_error("Could not write " + path_to_utf8(target_) + ": " + system_reason(errno));
    }

private:
    void write_piece()
    {
        if (stop_.load())
            throw std::runtime_error(cancel_message_);
        if (std::fwrite(pending_.data(), 1, pending_.size(), file_.get()) != pending_.size())
            throw std::runtime_error("Could not write " + path_to_utf8(target_) + ": " + system_reason(errno));
        downloaded_ += pending_.size();
        pending_.clear();
        if (expected_ > 0)
            on_fraction_(std::min(1.0, static_cast<double>(downloaded_) / static_cast<double>(expected_)));
    }

    const std::filesystem::path& target_;
    const std::function<void(double)>& on_fraction_;
    const std::atomic<bool>& stop_;
    const std::string& cancel_message_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string pending_;
    std::uint64_t expected_ = 0;
    std::uint64_t downloaded_ = 0;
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

void stream_download(HttpSession& session, const std::string& url, const std::filesystem::path& target,
    const std::function<void(double)>& on_fraction, const std::atomic<bool>& stop, const std::string& cancel_message)
{
    PieceWriter writer(target, on_fraction, stop, cancel_message);
    session.get_streamed(
        url, DOWNLOAD_TIMEOUT,
        [&](const HttpResponse& headers) {
            require_success(headers, url);
            writer.open(expected_total(headers, url));
        },
        [&](std::string_view piece) { writer.take(piece); });
    writer.finish();
}

}  // namespace varnow
