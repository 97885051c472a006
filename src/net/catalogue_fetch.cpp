/*
 * Reads the version catalogue from its text file and falls back to the folder listing, recording
 * which of the two answered.
 */
#include "net/catalogue_fetch.h"

#include "versions/catalogue.h"

#include <chrono>
#include <exception>

namespace varnow {

namespace {
constexpr std::chrono::milliseconds CATALOGUE_TIMEOUT {8000};

std::string fetched_text(HttpSession& session, const std::string& url)
{
    // The status is checked before the body is used, so an error page is not parsed as versions.
    return body_text(require_success(session.get(url, CATALOGUE_TIMEOUT), url));
}
}  // namespace

FetchedCatalogue fetch_catalogue(
    HttpSession& session, const std::string& versions_txt_url, const std::string& listing_url)
{
    try {
        return {_parse_versions_txt(fetched_text(session, versions_txt_url)), false};
    } catch (const std::exception& first) {
        const std::string first_error = first.what();
        try {
            return {_parse_versions_from_directory_listing(fetched_text(session, listing_url)), true};
        } catch (const std::exception&) {
            // The second failure is dropped; the first one's text is rethrown as a RequestError,
            // whatever its type was.
            throw RequestError(first_error);
        }
    }
}

}  // namespace varnow
