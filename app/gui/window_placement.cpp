/*
 * Stores a window's state and frame rectangle in a settings section and restores them. Save writes
 * the frame geometry, and Load turns the stored frame size back into a client size before
 * resizing, so the two stay symmetric.
 */
#include "app/gui/window_placement.h"

#include <QWidget>

#include "platform/ini_file.h"

namespace gavrix::gui {
namespace {
// State codes as written to WindowState. Load and Save must agree on them.
constexpr int kNormal = 0, kMinimized = 1, kMaximized = 2;
}

void LoadWindowPlacement(QWidget& window, const platform::TIniFile& ini, std::string_view section, bool use_zero) {
  const std::int64_t state = ini.ReadInteger(section, "WindowState", kNormal);
  if (state == kMaximized) {
    window.setWindowState(Qt::WindowMaximized);
    return;
  }
  const QRect frame = window.frameGeometry();
  auto read = [&](const char* key, int current) {
    std::int64_t v = ini.ReadInteger(section, key, current);
    // A stored value outside plus or minus INT32_MAX/2 is ignored and the current value kept. For
    // example, 3000000000 falls back to the current value.
    return (v < INT32_MIN / 2 || v > INT32_MAX / 2) ? current : int(v);
  };
  const int top = read("Top", use_zero ? 0 : frame.top());
  const int left = read("Left", use_zero ? 0 : frame.left());
  const int height = read("Height", frame.height());
  const int width = read("Width", frame.width());
  window.move(left, top);
  // A window whose minimum and maximum sizes are equal is only moved.
  if (window.minimumSize() != window.maximumSize()) {
    // frame_extra is the border and title bar. A 810x630 frame around a 800x600 client gives
    // 10x30, so a stored width of 810 resizes the client to 800.
    const QSize frame_extra = frame.size() - window.size();
    window.resize(QSize(width, height) - frame_extra);
  }
  // Minimizing is applied after the geometry has been set.
  if (state == kMinimized) window.setWindowState(Qt::WindowMinimized);
}

void SaveWindowPlacement(const QWidget& window, platform::TIniFile& ini, std::string_view section) {
  int state = kNormal;
  // Minimized wins when both state flags are set.
  if (window.windowState() & Qt::WindowMinimized) state = kMinimized;
  else if (window.windowState() & Qt::WindowMaximized) state = kMaximized;
  ini.WriteInteger(section, "WindowState", state);
  const QRect frame = window.frameGeometry();
  ini.WriteInteger(section, "Top", frame.top());
  ini.WriteInteger(section, "Left", frame.left());
  ini.WriteInteger(section, "Height", frame.height());
  ini.WriteInteger(section, "Width", frame.width());
}

}  // namespace gavrix::gui
