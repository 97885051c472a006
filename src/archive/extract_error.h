#pragma once

#include <stdexcept>

namespace varnow {

// A failure to extract an archive; the message names the archive or the entry
// and the reason, and is meant to be shown to the user as it stands.
class ExtractError : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

}  // namespace varnow
