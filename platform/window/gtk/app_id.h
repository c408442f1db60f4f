// The one name by which desktops know Tindrel's windows: the Wayland app id,
// the X11 WM_CLASS (both parts) and the icon theme name. The desktop entry
// carries the same.
#pragma once

namespace platform::gtk {

inline constexpr char kAppId[] = "org.tindrel.Tindrel";

}  // namespace platform::gtk
