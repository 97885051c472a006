#pragma once

#include <QString>

namespace varnow {

// The launcher's whole look, built from the palette and radii. Widgets opt in
// through their object name or a "role" / "tone" property; fonts are set on
// the widgets themselves.
QString launcher_style_sheet();

}  // namespace varnow
