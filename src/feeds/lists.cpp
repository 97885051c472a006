#include "app/launcher_window.h"

namespace varnow {

// The changelog excerpts and the news list are filled from the server's
// changelog texts; until they are, both keep the placeholder the layout gave them.
void VarnowLauncher::populate_engine_changelog_list(bool)
{
}

void VarnowLauncher::populate_news_list(bool)
{
}

}  // namespace varnow
