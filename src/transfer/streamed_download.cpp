#include "transfer/streamed_download.h"

#include "net/http_session.h"
#include "net/resume_fields.h"
#include "platform/path_text.h"
#include "transfer/disk_space.h"
#include "transfer/partial_download.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace varnow {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT {20000};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string system_reason(int error)
{
    return std::strerror(error);
}

std::FILE* open_file(const fs::path& path, bool append)
{
#ifdef _WIN32
    return _wfopen(path.c_str(), append ? L"ab" : L"wb");
#else
    return std::fopen(path.c_str(), append ? "ab" : "wb");
#endif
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

    // Opens the file to hold the body from byte `offset` on, the bytes before
    // it being those already in the file. `total` is the whole length, 0 when
    // there is none.
    void open(std::uint64_t offset, std::uint64_t total)
    {
        total_ = total;
        received_ = offset;
        written_ = offset;
        if (offset == 0) {
            std::error_code ec;
            fs::remove(path_, ec);  // what an earlier attempt left takes no room from this one
        }
        if (total > offset)
            require_free_space(path_.parent_path(), total - offset, 0);  // the file is all it needs
        file_.reset(open_file(path_, offset > 0));
        if (!file_)
            throw std::runtime_error("Could not write " + path_to_utf8(path_) + ": " + system_reason(errno));
        // Every piece goes to the system whole when it is reported, where a
        // reader of the partial file finds it; pieces are large enough that a
        // buffer would save nothing.
        std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    }

    void take(std::string_view bytes)
    {
        received_ += bytes.size();
        // libcurl already ends an HTTP/1.1 body at its announced length and
        // drops what follows; this holds whatever the transport does.
        if (total_ > 0 && received_ > total_)
            throw RequestError(
                "Server sent more than the " + std::to_string(total_) + " bytes it announced for " + url_);
        if (total_ == 0 && received_ > ceiling_)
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

    // Writes what is still held and closes the file; also after a lost
    // connection, so that what arrived can be continued.
    void finish()
    {
        if (!file_)
            return;
        if (!pending_.empty())
            write_piece();
        if (std::fflush(file_.get()) != 0)
            throw std::runtime_error("Could not write " + path_to_utf8(path_) + ": " + system_reason(errno));
        std::FILE* file = file_.release();
        if (std::fclose(file) != 0)
            throw std::runtime_error("Could not write " + path_to_utf8(path_) + ": " + system_reason(errno));
    }

    bool is_open() const { return file_ != nullptr; }
    std::uint64_t written() const { return written_; }
    std::uint64_t received() const { return received_; }
    std::uint64_t total() const { return total_; }

private:
    void write_piece()
    {
        if (stop_.load())
            throw std::runtime_error(cancel_message_);
        if (std::fwrite(pending_.data(), 1, pending_.size(), file_.get()) != pending_.size())
            throw std::runtime_error("Could not write " + path_to_utf8(path_) + ": " + system_reason(errno));
        written_ += pending_.size();
        pending_.clear();
        on_progress_(written_, total_);
    }

    const fs::path& path_;
    const std::string& url_;
    const std::function<void(std::uint64_t, std::uint64_t)>& on_progress_;
    const std::atomic<bool>& stop_;
    const std::string& cancel_message_;
    const std::uint64_t ceiling_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string pending_;
    std::uint64_t total_ = 0;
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

// How one try ended, beyond the text of its failure.
enum class TryEnd {
    done,
    failed,  // the part is no good: removed
    lost,  // the connection failed: the part is kept when it can be continued
    start_over,  // the server will not continue the part: removed, then tried again at once
    busy,  // a 503 that said when to come back
    // The answer ended well but short of the file's end, as from a server
    // that caps its ranges, or the lanes could not go on: the part is good
    // and its rest is asked for.
    incomplete,
    changed,  // the file is not the version the caller expected: tried again at once for the file as it is
};

struct TryResult {
    TryEnd end = TryEnd::done;
    std::string reason;
    std::chrono::seconds retry_after {0};
    std::uint64_t offset = 0;  // where the try started
    std::uint64_t written = 0;  // where the file ends after it
    bool lanes_refused = false;
};

// One request for the body, or for its rest.
class DownloadTry {
public:
    // `expected` is the version the caller expects, emptied once the server
    // has answered with another.
    DownloadTry(HttpSession& session, const std::string& url, const fs::path& target,
        const std::function<void(std::uint64_t, std::uint64_t)>& on_progress, const std::atomic<bool>& stop,
        const std::string& cancel_message, const DownloadOptions& options, const LaneSettings& lanes,
        std::string& expected)
        : session_(session)
        , url_(url)
        , target_(target)
        , partial_(partial_download_path(target))
        , writer_(partial_, url, on_progress, stop, cancel_message, options.ceiling)
        , stop_(stop)
        , on_body_start_(options.on_body_start)
        , on_other_version_(options.on_other_version)
        , lanes_(lanes)
        , expected_(expected)
    {
    }

    TryResult run()
    {
        result_.offset = resumable_bytes(target_, url_);
        std::vector<std::string> headers;
        if (result_.offset > 0) {
            const PartialRecord record = *read_partial_record(target_);
            validator_ = record.validator;
            recorded_size_ = record.size;
            headers = {"Range: bytes=" + std::to_string(result_.offset) + "-", "If-Range: " + validator_};
        } else if (!expected_.empty()) {
            // A date is no entity tag; HTTP has a field of its own for it.
            headers = {(expected_.starts_with('"') ? "If-Match: " : "If-Unmodified-Since: ") + expected_};
            asked_for_expected_ = true;
        }
        try {
            try {
                session_.get_streamed(
                    url_, DOWNLOAD_TIMEOUT, [this](const HttpResponse& answer) { begin(answer); },
                    [this](std::string_view piece) { take(piece); }, &stop_, headers);
            } catch (const RequestError&) {
                if (!switching_)
                    throw;
                continue_in_lanes();
            }
            writer_.finish();
            if (!verdict_ && writer_.total() > 0 && writer_.written() < writer_.total()) {
                verdict_ = TryEnd::incomplete;
                result_.reason = "Server ended its answer for " + url_ + " at byte " + std::to_string(writer_.written())
                    + " of " + std::to_string(writer_.total());
            }
            if (!verdict_)
                verdict_ = TryEnd::done;
        } catch (const std::exception& e) {
            result_.reason = e.what();
            // Anything thrown by our own steps has set its verdict; what is
            // left is the transfer's own failure.
            if (!verdict_)
                verdict_ = writer_.is_open() || result_.offset > 0 ? TryEnd::lost : TryEnd::failed;
            // What arrived of a part that can be continued goes to the file,
            // however little; the rest of a lost try is of no use.
            if ((*verdict_ == TryEnd::lost || *verdict_ == TryEnd::incomplete) && continuable_) {
                try {
                    writer_.finish();
                } catch (const std::exception& write_failure) {
                    verdict_ = TryEnd::failed;
                    result_.reason = write_failure.what();
                }
            }
        }
        result_.end = *verdict_;
        result_.written = writer_.written();
        return result_;
    }

    // Whether the answer began: a try that never got one leaves the part as
    // it was, to be continued later.
    bool began() const { return began_; }

private:
    void begin(const HttpResponse& answer)
    {
        began_ = true;
        verdict_ = TryEnd::failed;  // until the answer proves usable
        if (answer.status == 503) {
            if (const auto value = header_value(answer, "Retry-After")) {
                if (const auto wait = parse_retry_after(*value, std::chrono::system_clock::now())) {
                    verdict_ = TryEnd::busy;
                    result_.retry_after = *wait;
                    throw RequestError("Server returned 503 for " + url_);
                }
            }
        }
        if (asked_for_expected_ && answer.status == 412) {
            other_version();
            verdict_ = TryEnd::changed;
            throw RequestError("Server holds another version of " + url_ + " than the one begun");
        }
        if (result_.offset > 0 && answer.status == 416) {
            // The part is as long as the file, or longer: the file changed.
            verdict_ = TryEnd::start_over;
            throw RequestError("Server refused to continue " + url_ + " from byte " + std::to_string(result_.offset));
        }
        require_success(answer, url_);
        if (answer.status == 206) {
            const auto range = parse_content_range(header_value(answer, "Content-Range").value_or(""));
            const auto validator = resume_validator(answer);
            if (result_.offset == 0 || !range || range->first != result_.offset
                || (validator && *validator != validator_)) {
                verdict_ = TryEnd::start_over;
                throw RequestError("Server answered with another part of " + url_ + " than the one asked for");
            }
            // The same tag on a file of another size is no file to add to.
            if (recorded_size_ > 0 && range->complete_length && *range->complete_length != recorded_size_) {
                verdict_ = TryEnd::start_over;
                throw RequestError("Server answered for a file of " + std::to_string(*range->complete_length)
                    + " bytes where " + url_ + " had " + std::to_string(recorded_size_));
            }
            if (validator_ != expected_)
                other_version();
            if (on_body_start_)
                on_body_start_(result_.offset);
            writer_.open(result_.offset, range->complete_length.value_or(recorded_size_));
            continuable_ = true;
            lane_validator_ = validator_;
        } else {
            // The whole body, from its first byte: what was kept is void.
            result_.offset = 0;
            if (on_body_start_)
                on_body_start_(0);
            remove_partial_download(target_);
            const std::uint64_t total = expected_total(answer, url_);
            const auto validator = resume_validator(answer);
            if (!validator || *validator != expected_)
                other_version();
            if (validator) {
                write_partial_record(target_, {url_, *validator, total});
                continuable_ = true;
                if (header_value(answer, "Accept-Ranges").value_or("") == "bytes")
                    lane_validator_ = *validator;
            }
            writer_.open(0, total);
        }
        verdict_.reset();  // from here on a failure is the transfer's, or a verdict of the writer's
    }

    // Bytes of the body, from the first connection or from the lanes.
    void write(std::string_view bytes)
    {
        try {
            writer_.take(bytes);
        } catch (...) {
            verdict_ = TryEnd::failed;  // too long, or the file cannot be written
            throw;
        }
    }

    void take(std::string_view piece)
    {
        write(piece);
        if (lane_validator_.empty() || lanes_.most_lanes < 2 || writer_.total() == 0)
            return;
        // The connection's first window is its warm-up; its speed is taken
        // over the second.
        const auto now = Clock::now();
        if (!measured_from_ || (!warmed_up_ && now - *measured_from_ >= lanes_.window)) {
            warmed_up_ = measured_from_.has_value();
            measured_from_ = now;
            measured_bytes_ = writer_.received();
            return;
        }
        const auto elapsed = now - *measured_from_;
        if (!warmed_up_ || elapsed < lanes_.window || writer_.total() - writer_.received() < lanes_.least_rest)
            return;
        single_lane_speed_ = static_cast<double>(writer_.received() - measured_bytes_)
            / std::chrono::duration<double>(elapsed).count();
        if (single_lane_speed_ >= lanes_.slow_below) {
            lane_validator_.clear();  // fast enough alone: not measured again
            return;
        }
        switching_ = true;
        throw RequestError("Continuing " + url_ + " over several connections");
    }

    // The rest of the body in lanes, after the first connection has ended
    // at a piece. A failure is told as a verdict, as the transfer's would be.
    void continue_in_lanes()
    {
        try {
            fetch_in_lanes(
                session_, url_, lane_validator_, writer_.received(), writer_.total(), single_lane_speed_,
                [this](std::string_view bytes) { write(bytes); }, stop_, lanes_);
        } catch (const OtherVersionError&) {
            verdict_ = TryEnd::start_over;
            throw;
        } catch (const RangesRefusedError&) {
            verdict_ = TryEnd::incomplete;
            result_.lanes_refused = true;
            throw;
        }
    }

    // Tells the caller, once, that the body is not of the version it expected.
    void other_version()
    {
        if (expected_.empty())
            return;
        expected_.clear();
        if (on_other_version_)
            on_other_version_();
    }

    HttpSession& session_;
    const std::string& url_;
    const fs::path& target_;
    const fs::path partial_;
    PieceWriter writer_;
    const std::atomic<bool>& stop_;
    const std::function<void(std::uint64_t)>& on_body_start_;
    const std::function<void()>& on_other_version_;
    const LaneSettings& lanes_;
    std::string& expected_;
    bool asked_for_expected_ = false;
    std::uint64_t recorded_size_ = 0;
    std::string lane_validator_;  // set when the body may continue in lanes
    std::optional<Clock::time_point> measured_from_;
    std::uint64_t measured_bytes_ = 0;
    bool warmed_up_ = false;
    double single_lane_speed_ = 0;
    bool switching_ = false;
    std::string validator_;
    bool began_ = false;
    bool continuable_ = false;  // the part has a record that ties it to the file
    std::optional<TryEnd> verdict_;
    TryResult result_;
};

std::chrono::milliseconds scaled(std::chrono::milliseconds wait, double scale)
{
    return std::chrono::milliseconds(static_cast<long long>(std::llround(static_cast<double>(wait.count()) * scale)));
}

// Waits `wait` unless `stop` is set first; false when it was.
bool wait_unless_stopped(std::chrono::milliseconds wait, const std::atomic<bool>& stop)
{
    const auto end = Clock::now() + wait;
    while (!stop.load()) {
        const auto now = Clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
    return false;
}

std::string whole_seconds(std::chrono::milliseconds wait)
{
    return std::to_string(std::max<long long>(1, (wait.count() + 999) / 1000));
}

}  // namespace

DownloadOptions job_download_options(JobEvents& events, std::uint64_t ceiling, const std::string& downloading)
{
    DownloadOptions options;
    options.ceiling = ceiling;
    options.retry_log = [&events](const std::string& line) { events.log(line); };
    options.retry_status = [&events](const std::string& text) { events.status(text); };
    options.downloading_status = downloading;
    return options;
}

void stream_download(HttpSession& session, const std::string& url, const fs::path& target,
    const std::function<void(std::uint64_t, std::uint64_t)>& on_progress, const std::atomic<bool>& stop,
    const std::string& cancel_message, const DownloadOptions& options)
{
    const fs::path partial = partial_download_path(target);
    const double scale = session.options().timeout_scale;
    std::size_t retries = 0;
    bool started_over = false;
    std::string expected = options.expected_validator;
    LaneSettings one_lane = options.lanes;
    one_lane.most_lanes = 1;
    bool lanes_refused = false;
    for (;;) {
        DownloadTry attempt(session, url, target, on_progress, stop, cancel_message, options,
            lanes_refused ? one_lane : options.lanes, expected);
        TryResult result = attempt.run();
        if (stop.load()) {
            remove_partial_download(target);
            throw std::runtime_error(cancel_message);
        }
        if (result.end == TryEnd::done) {
            std::error_code ec;
            fs::rename(partial, target, ec);
            if (ec) {
                remove_partial_download(target);
                throw std::runtime_error("Could not write " + path_to_utf8(target) + ": " + ec.message());
            }
            fs::remove(partial_record_path(target), ec);
            return;
        }
        if (result.end == TryEnd::changed)
            continue;  // the expected version is no longer asked for: this cannot come twice
        if (result.end == TryEnd::incomplete) {
            // A server that caps its answers, or refuses the lanes' ranges,
            // still serves the rest on one connection from where the part
            // ends; one that sends nothing more is a lost connection.
            const bool first_refusal = result.lanes_refused && !lanes_refused;
            lanes_refused = lanes_refused || result.lanes_refused;
            if (result.written > result.offset || first_refusal)
                continue;
            result.end = TryEnd::lost;
        }
        if (result.end == TryEnd::start_over && !started_over) {
            started_over = true;
            if (options.on_body_start)
                options.on_body_start(0);
            remove_partial_download(target);
            continue;
        }
        const bool may_retry = (result.end == TryEnd::busy || (result.end == TryEnd::lost && attempt.began()))
            && retries < options.retry_waits.size();
        if (!may_retry) {
            // A part that can be continued is worth keeping after a lost
            // connection; any other failure leaves nothing behind.
            if (result.end != TryEnd::lost || resumable_bytes(target, url) == 0)
                remove_partial_download(target);
            throw RequestError(result.reason);
        }
        const std::chrono::milliseconds wait = result.end == TryEnd::busy
            ? std::min<std::chrono::milliseconds>(result.retry_after, options.longest_retry_after)
            : options.retry_waits[retries];
        ++retries;
        const std::string count = std::to_string(retries) + " of " + std::to_string(options.retry_waits.size());
        const std::uint64_t kept = resumable_bytes(target, url);
        if (options.retry_log)
            options.retry_log(result.reason + "; retry " + count + " in " + whole_seconds(wait) + " s"
                + (kept > 0 ? ", continuing from byte " + std::to_string(kept) : std::string()));
        if (options.retry_status)
            options.retry_status((result.end == TryEnd::busy ? std::string("Server busy") : "Connection lost")
                + "; retrying in " + whole_seconds(wait) + " s (" + count + ")…");
        if (!wait_unless_stopped(scaled(wait, scale), stop)) {
            remove_partial_download(target);
            throw std::runtime_error(cancel_message);
        }
        if (options.retry_status && !options.downloading_status.empty())
            options.retry_status(options.downloading_status);
    }
}

}  // namespace varnow
