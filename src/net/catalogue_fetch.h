#pragma once

#include "net/http_session.h"

#include <string>
#include <vector>

namespace varnow {

// A version catalogue as the server gave it, in the order of its source.
struct FetchedCatalogue {
    std::vector<std::string> versions;
    bool from_listing = false;  // versions.txt failed; the folder listing answered
};

// The versions in versions.txt at `versions_txt_url` or, when that request or
// its status fails, in the folder listing at `listing_url`. Throws
// RequestError with the first failure's text when both fail.
FetchedCatalogue fetch_catalogue(
    HttpSession& session, const std::string& versions_txt_url, const std::string& listing_url);

}  // namespace varnow
