// The placement of a window kept in a settings-file section:
//   WindowState  0 normal, 1 minimized, 2 maximized (default 0)
//   Top, Left, Height, Width  the frame's position and size (default: the
//                             window's current values)
// A maximized window keeps only its state. A window that refuses resizing
// (fixed size) takes only the position.
#pragma once

#include <string_view>

class QWidget;

namespace gavrix::platform {
class TIniFile;
}

namespace gavrix::gui {

// use_zero: top and left default to 0 instead of the current position.
void LoadWindowPlacement(QWidget& window, const platform::TIniFile& ini, std::string_view section, bool use_zero);
void SaveWindowPlacement(const QWidget& window, platform::TIniFile& ini, std::string_view section);

}  // namespace gavrix::gui
