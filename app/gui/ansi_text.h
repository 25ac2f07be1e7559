// Text of the engine and the source layer (ANSI code page) for display, and back.
#pragma once

#include <string>

#include <QString>

namespace gavrix::gui {

QString FromAnsi(const std::string& text);
std::string ToAnsi(const QString& text);

}  // namespace gavrix::gui
