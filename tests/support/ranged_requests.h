#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace varnow::test {

// One line of the "requests" log that the fault server's /ranged/ route
// keeps in a site folder.
struct RangedRequest {
    std::string range;
    std::string if_range;
    int status = 0;
    std::uint64_t sent = 0;
    // If-Match, else If-Unmodified-Since (its spaces written as "_"), or "-".
    std::string if_match;
};

inline std::vector<RangedRequest> ranged_requests(const std::filesystem::path& site)
{
    std::vector<RangedRequest> found;
    std::ifstream in(site / "requests");
    std::string line;
    while (std::getline(in, line)) {
        RangedRequest r;
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            const std::string value = field.substr(field.find('=') + 1);
            if (field.starts_with("range="))
                r.range = value;
            else if (field.starts_with("if-range="))
                r.if_range = value;
            else if (field.starts_with("status="))
                r.status = std::stoi(value);
            else if (field.starts_with("sent="))
                r.sent = std::stoull(value);
            else if (field.starts_with("if-match="))
                r.if_match = value;
        }
        found.push_back(r);
    }
    return found;
}

}  // namespace varnow::test
