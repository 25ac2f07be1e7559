/*
 * Shows the trace file's lines in a modal dialog with a single-selection, fixed-pitch list.
 * LoadTraceFile stores each line twice in its item: the converted text for display and the raw
 * bytes under kRawRole. Lines reads the raw bytes back, so clearing and saving write the original
 * bytes rather than the displayed text. The clear and save buttons run through a wrapper that
 * turns a thrown std::exception into an error box. These commands use the paths given through
 * SetTraceFileName and SetProgramDirectory.
 */
#include "app/gui/trace_log_dlg.h"

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <system_error>

#include "app/core/program_info.h"
#include "app/core/text_lines.h"
#include "app/gui/ansi_text.h"
#include "app/gui/dialogs.h"
#include "app/gui/help_window.h"
#include "app/gui/line_list.h"

namespace gavrix::gui {
namespace {

// Item data role that holds a line's original bytes. Qt::UserRole is the first role Qt leaves for
// application use.
constexpr int kRawRole = Qt::UserRole;

template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

TTraceLogDlg::TTraceLogDlg(TDialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
  setObjectName(QStringLiteral("TraceLogDlg"));
  setWindowTitle(QStringLiteral("Trace Log"));
  setModal(true);
  auto* group = Named(new QGroupBox(QStringLiteral("Trace Messages"), this), "TraceMessagesGroupBox");
  list_ = Named(new QListWidget(group), "TraceMessagesListBox");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The TypeWriter style hint and fixed pitch let Qt substitute another monospace font where
  // Courier New is absent.
  QFont fixed(QStringLiteral("Courier New"));
  fixed.setStyleHint(QFont::TypeWriter);
  fixed.setFixedPitch(true);
  list_->setFont(fixed);
  SetLineListExtent(list_);
  (new QVBoxLayout(group))->addWidget(list_);

  auto* clear = Named(new QPushButton(QStringLiteral("&Clear Trace Log"), this), "ClearTraceLogButton");
  auto* save = Named(new QPushButton(QStringLiteral("&Save Log To Disk..."), this), "SaveButton");
  auto* close = Named(new QPushButton(QStringLiteral("&Close"), this), "CloseBtn");
  close->setDefault(true);
  const std::pair<QWidget*, int> contexts[] = {{list_, 227}, {group, 227}, {clear, 228}, {save, 35}, {close, 229}};
  for (const auto& [control, context] : contexts) {
    SetHelpContext(control, context);
    AddWhatsThisMenu(control);
  }
  // A failure of a command is shown, and the dialog stays.
  auto guarded = [this](void (TTraceLogDlg::*command)()) {
    return [this, command] {
      try {
        (this->*command)();
      } catch (const std::exception& e) {
        dialogs_.ShowError(this, FromAnsi(e.what()));
      }
    };
  };
  connect(clear, &QPushButton::clicked, this, guarded(&TTraceLogDlg::ClearTraceLogButtonClick));
  connect(save, &QPushButton::clicked, this, guarded(&TTraceLogDlg::SaveButtonClick));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(clear);
  buttons->addWidget(save);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group, 1);
  layout->addLayout(buttons);
  resize(720, 420);
}

void TTraceLogDlg::LoadTraceFile() {
  list_->clear();
  std::error_code ec;
  // The list is cleared first in every case. A missing file, or an existence check that fails with
  // ec set (exists then returns false), leaves the list empty.
  if (trace_file_.empty() || !std::filesystem::exists(trace_file_, ec)) return;
  for (const std::string& line : app::ReadTextLines(trace_file_))
    AddLine(list_, FromAnsi(line))->setData(kRawRole, QByteArray::fromStdString(line));
}

// Lines are rebuilt from the kRawRole bytes, not from the displayed item text.
std::vector<std::string> TTraceLogDlg::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(std::size_t(list_->count()));
  for (int row = 0; row < list_->count(); ++row)
    lines.push_back(list_->item(row)->data(kRawRole).toByteArray().toStdString());
  return lines;
}

// Nothing happens unless the user answers Yes. After the list is cleared, Lines returns an empty
// vector, so the trace file is rewritten with no lines.
void TTraceLogDlg::ClearTraceLogButtonClick() {
  if (!dialogs_.AskYesNo(this, QStringLiteral("Are you sure you want to clear the current trace log messages ?")))
    return;
  list_->clear();
  app::WriteTextLines(trace_file_, Lines());
}

void TTraceLogDlg::SaveButtonClick() {
  // The folder "Save Log..." of the main window starts in: the program's
  // directory only where the user may keep data there, else the home.
  const QString file = dialogs_.AskSaveFileName(
      this, TSaveFileRequest::TextFile(QString::fromStdString(app::FirstStartDirectory(program_dir_).string())));
  // An empty name means the save dialog was cancelled, and nothing is written.
  if (file.isEmpty()) return;
  app::WriteTextLines(std::filesystem::path(file.toStdString()), Lines());
}

// Selects the first line when there is one, so keyboard navigation starts at the top.
void TTraceLogDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (list_->count() > 0) list_->setCurrentRow(0);
  list_->setFocus();
}

}  // namespace gavrix::gui
