#include "app/guarded.h"

#include <cstdio>
#include <exception>
#include <string>

namespace varnow {

void run_guarded(std::string_view operation, const std::function<void()>& fn) noexcept
{
    std::string failure;
    try {
        fn();
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(operation.size()), operation.data(), failure.c_str());
    std::fflush(stderr);
}

}  // namespace varnow
