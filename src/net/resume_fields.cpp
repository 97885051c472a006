#include "net/resume_fields.h"

#include "net/http_session.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace varnow {

namespace {

std::optional<std::uint64_t> whole_number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the one date form a sender may use.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> MONTHS
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" || text[7] != ' ' || text[11] != ' '
        || text[16] != ' ' || text[19] != ':' || text[22] != ':')
        return std::nullopt;
    unsigned month = 0;
    while (month < MONTHS.size() && MONTHS[month] != text.substr(8, 3))
        ++month;
    const auto day = whole_number(text.substr(5, 2));
    const auto year = whole_number(text.substr(12, 4));
    const auto hour = whole_number(text.substr(17, 2));
    const auto minute = whole_number(text.substr(20, 2));
    const auto second = whole_number(text.substr(23, 2));
    if (month == MONTHS.size() || !day || !year || !hour || !minute || !second || *day < 1 || *day > 31 || *hour > 23
        || *minute > 59 || *second > 60)
        return std::nullopt;
    const std::int64_t days = days_from_civil(static_cast<std::int64_t>(*year), month + 1, static_cast<unsigned>(*day));
    const auto seconds
        = std::chrono::seconds(days * 86400 + static_cast<std::int64_t>(*hour * 3600 + *minute * 60 + *second));
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds));
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value)
{
    constexpr std::string_view UNIT = "bytes ";
    if (!value.starts_with(UNIT))
        return std::nullopt;
    value.remove_prefix(UNIT.size());
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = whole_number(value.substr(0, dash));
    const auto last = whole_number(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range {*first, *last, std::nullopt};
    const std::string_view length = value.substr(slash + 1);
    if (length != "*") {
        range.complete_length = whole_number(length);
        if (!range.complete_length || *last >= *range.complete_length)
            return std::nullopt;
    }
    return range;
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now)
{
    if (const auto seconds = whole_number(value)) {
        // Anything beyond a day is as good as a day: no overflow, and far
        // more than any caller waits.
        constexpr std::uint64_t DAY = 86400;
        return std::chrono::seconds(static_cast<std::int64_t>(std::min(*seconds, DAY)));
    }
    const auto date = parse_http_date(value);
    if (!date)
        return std::nullopt;
    if (*date <= now)
        return std::chrono::seconds(0);
    return std::chrono::ceil<std::chrono::seconds>(*date - now);
}

std::optional<std::string> resume_validator(const HttpResponse& response)
{
    // A server that tags its files ties their versions to the tag, so a date
    // cannot stand in for a tag that is weak or unreadable, and HTTP forbids a
    // date in If-Range where a tag exists.
    if (auto etag = header_value(response, "ETag"); etag && !etag->empty()) {
        if (etag->size() >= 2 && etag->starts_with('"') && etag->ends_with('"'))
            return etag;
        return std::nullopt;
    }
    if (auto modified = header_value(response, "Last-Modified"); modified && !modified->empty())
        return modified;
    return std::nullopt;
}

}  // namespace varnow
