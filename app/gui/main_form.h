// TMainForm: the program's main window. Three pages (source, destination,
// transfer), a menu, a status bar with the progress gauge; the user's
// choices are read from the settings file at creation and written back at
// destruction. "&Begin Transfer" runs the transfer (TTransferRun) with this
// window as its front end.
//
// Creation, in order: status log extent; version information; trace file
// opened or created; program directory; an old settings file beside the
// program moved into the settings folder; placement from "Main Window";
// caption; help path; "Transfer Info"; remote settings applied to
// RemoteSession; alias list; source directory; remote database list;
// destination directory; versions; locale list; transliterate; source page.
// First show: source-kind handler, alias-list handler, Begin disabled,
// status bar cleared, gauge 0.
// Destruction, in order: settings record from the controls; "Transfer Info"
// saved and flushed; placement saved and flushed; RemoteSession inactive;
// trace file closed and deleted.
//
// Remote settings: "O&ptions..." edits the remote values of the settings
// record in TOptionsDlg. A change of host, address, port or service is
// taken when RemoteSession is inactive, or after a Yes to the warning when
// it is active (the session is then made inactive: the next use connects
// and logs in again); the other values are always taken, at once.
// RemoteSession asks for its login through TLoginDlg and writes one trace
// line per trace event into the trace file. "View Trace Log..." closes the
// trace file with tracing off for as long as TTraceLogDlg shows it.
//
// Enabling rules:
//   source kind   alias: alias list on, folder picker off; directory: reverse
//   dest kind     directory: folder picker on, database list off; remote:
//                 reverse, RemoteSession activated and its databases listed;
//                 an unreachable server (GAVRIX_REMOTECONNECT) silently
//                 returns to the directory option
//   Begin button  on exactly when a table is selected and the destination
//                 is a directory or a selected remote database
// Every control carries its help context number (property "helpContext")
// and the What's This text of that number; "What's This ?" on a control's
// pop-up menu shows it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <QMainWindow>

#include "app/core/program_info.h"
#include "app/core/status_log.h"
#include "app/core/trace_file.h"
#include "app/core/transfer_run.h"
#include "app/core/transfer_settings.h"
#include "app/gui/ansi_text.h"
#include "bde/source_table.h"
#include "components/gavrix_session.h"
#include "components/gavrix_table.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace gavrix::gui {

class TDialogs;
class TFolderPicker;
class TLoginDlg;
class TOptionsDlg;
class TTraceLogDlg;

// Where the window finds what a program file would tell it.
struct TMainFormEnvironment {
  // The folder of the program (old settings files, default directories);
  // empty: the running program's folder.
  std::filesystem::path ProgramDirectory;
};

class TMainForm : public QMainWindow, private app::TTransferFrontEnd {
  Q_OBJECT

 public:
  explicit TMainForm(TDialogs& dialogs, TMainFormEnvironment environment = {}, QWidget* parent = nullptr);
  ~TMainForm() override;

  const app::TProgramInfo& ProgramInfo() const noexcept { return info_; }
  const std::filesystem::path& ProgramDirectory() const noexcept { return program_dir_; }
  const std::filesystem::path& SettingsFileName() const noexcept { return settings_file_; }
  const std::filesystem::path& TraceFileName() const noexcept { return trace_file_name_; }
  const QString& HelpFile() const noexcept { return help_file_; }
  // The settings record (remote values as last accepted).
  const app::TTransferSettings& TransferSettings() const noexcept { return settings_; }
  app::TStatusLog& StatusLog() noexcept { return log_; }
  TGavrixSession& RemoteSession() noexcept { return remote_session_; }

  // The commands, as the menu and the buttons run them.
  void BeginButtonClick();
  void SaveLogClick();
  void ContentsClick();
  void AboutClick();
  void OptionsItemClick();
  void ViewTraceLogButtonClick();
  // The handlers of RemoteSession's login and trace events.
  void RemoteSessionRemoteLogin(std::string& user, std::string& password, bool& continue_);
  void RemoteSessionRemoteTrace(const TTraceRecord& record);
  TOptionsDlg& OptionsDlg() noexcept { return *options_dlg_; }
  TTraceLogDlg& TraceLogDlg() noexcept { return *trace_log_dlg_; }
  TLoginDlg& LoginDlg() noexcept { return *login_dlg_; }
  // What's This for a control: its help context's text beside it.
  void ShowWhatsThis(QWidget* control, const QPoint& global_position);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Front end of the transfer run.
  void SetBusy(bool busy) override;
  void SetStatusText(const std::string& text) override;
  void SetGauge(int position, bool visible) override;
  bool AskYesNo(const std::string& question) override;
  void ShowError(const std::string& message) override;
  void ShowInformation(const std::string& message) override;
  void ProcessMessages() override;
  void ShowDestinationPage() override;
  // A termination signal (platform::TStopRequest) stops a running transfer.
  bool StopRequested() override;

  void CreateControls();
  void CreateSourcePage();
  void CreateDestinationPage();
  void CreateTransferPage();
  void CreateStatusBar();
  void SetHelpContexts();
  void ConnectControls();
  void CreateMenu();
  void CreateDialogs();
  void ReadSettings();
  void SaveSettings() noexcept;
  void FillAliasList();
  void FillLocaleList();

  void SourceKindClick();
  void SourceAliasListBoxClick();
  void SourceDirectoryChange();
  void UpdateBeginButton();
  void DestKindClick();
  void DestinationToRemote();
  void AddStatusLine(const std::string& line);
  // Runs a handler; an exception that leaves it is shown in an error box.
  template <typename F>
  void Guarded(F&& handler);
  void ShowException(const std::exception& error);

  TDialogs& dialogs_;
  app::TProgramInfo info_;
  std::filesystem::path program_dir_;
  std::filesystem::path settings_file_;
  std::filesystem::path trace_file_name_;
  QString help_file_;
  app::TTransferSettings settings_;
  app::TStatusLog log_;
  app::TTraceFile trace_file_;
  bde::TSourceTable source_table_;
  TGavrixTable dest_table_;
  TGavrixSession remote_session_;
  bool shown_ = false;
  bool busy_ = false;
  bool saved_ = false;

  QTabWidget* page_control_ = nullptr;
  QWidget* source_sheet_ = nullptr;
  QWidget* destination_sheet_ = nullptr;
  QWidget* transfer_sheet_ = nullptr;
  QRadioButton* use_source_alias_ = nullptr;
  QRadioButton* use_source_dir_ = nullptr;
  QListWidget* source_aliases_ = nullptr;
  TFolderPicker* source_directory_ = nullptr;
  QListWidget* files_ = nullptr;
  QRadioButton* use_dest_dir_ = nullptr;
  QRadioButton* use_dest_database_ = nullptr;
  TFolderPicker* dest_directory_ = nullptr;
  QListWidget* dest_databases_ = nullptr;
  QLineEdit* major_version_ = nullptr;
  QLineEdit* minor_version_ = nullptr;
  QComboBox* locales_ = nullptr;
  QCheckBox* transliterate_ = nullptr;
  QCheckBox* keep_duplicate_keys_ = nullptr;
  QPushButton* begin_ = nullptr;
  QPushButton* save_log_ = nullptr;
  QListWidget* status_list_ = nullptr;
  QLabel* status_text_ = nullptr;
  QProgressBar* gauge_ = nullptr;
  TOptionsDlg* options_dlg_ = nullptr;
  TTraceLogDlg* trace_log_dlg_ = nullptr;
  TLoginDlg* login_dlg_ = nullptr;
};

}  // namespace gavrix::gui
