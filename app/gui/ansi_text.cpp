/*
 * Converts between engine text in the ANSI code page and Qt's Unicode strings, going through UTF-8
 * in both directions.
 */
#include "app/gui/ansi_text.h"

#include "platform/code_page.h"

namespace gavrix::gui {

QString FromAnsi(const std::string& text) {
  return QString::fromStdString(platform::AnsiCodePage().ToUtf8(text));
}

std::string ToAnsi(const QString& text) { return platform::AnsiCodePage().FromUtf8(text.toStdString()); }

}  // namespace gavrix::gui
