/*
 * Implements TWidgetDialogs with stock Qt message boxes, a Qt save dialog, the About box and one
 * help window, plus the filter and extension helpers the save dialog uses. The help window is
 * created on the first help request and reused after that. Because it is held in a QPointer, the
 * pointer turns null if Qt destroys the window, and the next request makes a new one.
 */
#include "app/gui/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include "app/gui/about_box.h"
#include "app/gui/help_window.h"

namespace gavrix::gui {

TWidgetDialogs::TWidgetDialogs() = default;

// Deletes the help window if it still exists; once the window has been destroyed, the QPointer
// yields null, and deleting null does nothing.
TWidgetDialogs::~TWidgetDialogs() { delete help_.data(); }

void TWidgetDialogs::ShowError(QWidget* parent, const QString& message) {
  QMessageBox::critical(parent, QStringLiteral("Error"), message, QMessageBox::Ok);
}

void TWidgetDialogs::ShowInformation(QWidget* parent, const QString& message) {
  QMessageBox::information(parent, QStringLiteral("Information"), message, QMessageBox::Ok);
}

bool TWidgetDialogs::AskYesNo(QWidget* parent, const QString& question) {
  // No is the default button, so pressing Enter alone never answers Yes.
  return QMessageBox::warning(parent, QStringLiteral("Warning"), question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::Yes;
}

QString QtFileFilter(const QString& filter) {
  QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  // Parts come in description and pattern pairs. A trailing description with no patterns is
  // dropped: "A|*.X|B" gives only "A (*.X *.x)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      patterns << p;
      // The lower-case copy is added only when it differs, so "*.txt" is not listed twice.
      if (p.toLower() != p) patterns << p.toLower();
    }
    filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

QString WithDefaultExtension(const QString& name, const QString& default_ext) {
  // Empty names, and names that already have any suffix, come back unchanged: "log" with "TXT"
  // becomes "log.TXT", while "log.old" stays as it is.
  if (name.isEmpty() || default_ext.isEmpty() || !QFileInfo(name).suffix().isEmpty()) return name;
  return name + QLatin1Char('.') + default_ext;
}

QString TWidgetDialogs::AskSaveFileName(QWidget* parent, const TSaveFileRequest& request) {
  QFileDialog dialog(parent, request.Title, request.Directory, QtFileFilter(request.Filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(request.DefaultExt);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  // Takes the first selected file and adds the default extension by the same rule when the name
  // still has none.
  return WithDefaultExtension(dialog.selectedFiles().constFirst(), request.DefaultExt);
}

void TWidgetDialogs::ShowAbout(QWidget* parent, const app::TProgramInfo& info) {
  TAboutBox box(info, parent);
  box.exec();
}

int TWidgetDialogs::Exec(QDialog& dialog) { return dialog.exec(); }

void TWidgetDialogs::ShowHelp(QWidget* parent, int context) {
  // Created once, parented to the window of the first caller, and reused for every later context.
  if (!help_) help_ = new THelpWindow(parent);
  help_->ShowContext(context);
}

}  // namespace gavrix::gui
