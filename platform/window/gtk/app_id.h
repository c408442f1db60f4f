// The one name by which desktops know Tindrel's windows: the Wayland app id,
// the X11 WM_CLASS (both parts) and the icon theme name. The desktop entry
// and the metainfo carry the same; the build sets it once.
#pragma once

#include "tindrel_version.h"

namespace platform::gtk {

inline constexpr char kAppId[] = TINDREL_APP_ID;

}  // namespace platform::gtk
