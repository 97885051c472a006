#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace varnow {

// Two versions that differ first where one has a number and the other a text
// have no order in the catalogue order or in _compare_versions. Whatever was
// sorting or comparing them fails as a whole with this error.
class UnorderedVersionsError : public std::runtime_error {
public:
    UnorderedVersionsError(std::string_view first, std::string_view second)
        : std::runtime_error("Versions '" + std::string(first) + "' and '" + std::string(second) + "' have no order")
        , first_(first)
        , second_(second)
    {
    }

    const std::string& first() const noexcept { return first_; }
    const std::string& second() const noexcept { return second_; }

private:
    std::string first_;
    std::string second_;
};

}  // namespace varnow
