// The program's help: bundled HTML pages (resources :/help/), a contents
// page and one section per help context number, shown in THelpWindow.
// The same sections give the controls their What's This texts.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

class QTextBrowser;

namespace gavrix::gui {

// The help's contents page.
inline constexpr const char* kHelpContentsUrl = "qrc:/help/index.html";

// The page and anchor of a context number; 0 gives the contents page.
QUrl HelpContextUrl(int context);
// The section of a context number as rich text (its heading and body); empty
// when the help has no section of that number.
QString HelpContextText(int context);

// Gives a control its help context number (property "helpContext") and the
// What's This text of that number.
void SetHelpContext(QWidget* control, int context);
// The help context number of a control, 0 when it has none.
int HelpContext(const QWidget* control);
// Gives a control a pop-up menu with "What's This ?", which shows the text
// of the control's help context beside it.
void AddWhatsThisMenu(QWidget* control);

class THelpWindow : public QDialog {
 public:
  explicit THelpWindow(QWidget* parent = nullptr);
  // Shows the window at the topic (0: the contents).
  void ShowContext(int context);
  QTextBrowser* Browser() const noexcept { return browser_; }

 private:
  QTextBrowser* browser_;
};

}  // namespace gavrix::gui
