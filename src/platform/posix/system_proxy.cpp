#include "platform/system_proxy.h"

namespace varnow::platform {

// Away from Windows there is no system-wide setting that programs share; the
// proxy environment variables are the convention, and the HTTP session reads them.
std::optional<SystemProxySettings> system_proxy_settings()
{
    return std::nullopt;
}

std::optional<std::string> system_proxy_for(const std::string&, const StopCheck&)
{
    return std::nullopt;
}

}  // namespace varnow::platform
