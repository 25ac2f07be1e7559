// TDialogs: every modal question and message of the desktop program goes
// through this interface, so that the windows can be driven by a test that
// answers in place of a person. TWidgetDialogs is the real one.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include "app/core/program_info.h"

class QWidget;

namespace gavrix::gui {

class THelpWindow;

// A save dialog's settings: the caption, the filter ("Text Files|*.TXT"
// style: description, bar, patterns separated by ";"), the extension added
// to a name without one, and the folder it opens in.
struct TSaveFileRequest {
  QString Title;
  QString Filter;
  QString DefaultExt;
  QString Directory;

  // The program's text-file save dialog (status log, trace log), opening in
  // the given folder.
  static TSaveFileRequest TextFile(const QString& directory) {
    return {QStringLiteral("Enter a name for the text file"), QStringLiteral("Text Files|*.TXT"),
            QStringLiteral("TXT"), directory};
  }
};

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // An error box with an OK button.
  virtual void ShowError(QWidget* parent, const QString& message) = 0;
  // An information box with an OK button.
  virtual void ShowInformation(QWidget* parent, const QString& message) = 0;
  // A warning with Yes and No buttons; true for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& question) = 0;
  // The chosen file, or empty when the user cancelled.
  virtual QString AskSaveFileName(QWidget* parent, const TSaveFileRequest& request) = 0;
  virtual void ShowAbout(QWidget* parent, const app::TProgramInfo& info) = 0;
  // The help window at a topic; context 0 opens the contents.
  virtual void ShowHelp(QWidget* parent, int context) = 0;
  // Runs one of the program's own modal dialogs (options, login, trace log)
  // and gives its result (QDialog::Accepted or Rejected).
  virtual int Exec(QDialog& dialog) = 0;
};

class TWidgetDialogs : public TDialogs {
 public:
  TWidgetDialogs();
  ~TWidgetDialogs() override;
  void ShowError(QWidget* parent, const QString& message) override;
  void ShowInformation(QWidget* parent, const QString& message) override;
  bool AskYesNo(QWidget* parent, const QString& question) override;
  QString AskSaveFileName(QWidget* parent, const TSaveFileRequest& request) override;
  void ShowAbout(QWidget* parent, const app::TProgramInfo& info) override;
  void ShowHelp(QWidget* parent, int context) override;
  int Exec(QDialog& dialog) override;

 private:
  QPointer<THelpWindow> help_;
};

// "Text Files|*.TXT" -> "Text Files (*.TXT *.txt)": the patterns in both
// cases, since Linux file names are case-sensitive.
QString QtFileFilter(const QString& filter);
// name with "." + default_ext appended when it has no extension.
QString WithDefaultExtension(const QString& name, const QString& default_ext);

}  // namespace gavrix::gui
