/*
 * Builds and drives the main window: three tabs for choosing the source tables, choosing the
 * destination and running the transfer, a status bar with a gauge, and File and Help menus. The
 * constructor reads the settings once into settings_ and the controls; SaveSettings, called from
 * the destructor, writes them back once. Handlers run inside Guarded, so an error becomes an error
 * box and EAbort ends silently. The form is also TTransferRun's front end, and it answers the
 * remote session's login and trace callbacks, writing trace records to a file named for this
 * process.
 */
#include "app/gui/main_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWhatsThis>

#include <cstdio>
#include <system_error>

#include "app/core/structure_mapping.h"
#include "app/core/trace_line.h"
#include "app/gui/about_box.h"
#include "app/gui/dialogs.h"
#include "app/gui/digit_key_filter.h"
#include "app/gui/folder_picker.h"
#include "app/gui/help_window.h"
#include "app/gui/line_list.h"
#include "app/gui/login_dlg.h"
#include "app/gui/options_dlg.h"
#include "app/gui/trace_log_dlg.h"
#include "app/gui/window_placement.h"
#include "components/definition_list.h"
#include "components/gavrix_engine.h"
#include "engine/core/errors.h"
#include "engine/table/data_cursor.h"
#include "platform/guid.h"
#include "platform/ini_file.h"
#include "platform/signals.h"
#include "platform/special_folders.h"

namespace gavrix::gui {
namespace fs = std::filesystem;

namespace {

// The settings file section that holds the window position.
constexpr const char* kMainWindowSection = "Main Window";
// List items keep the engine's own bytes under this role, next to the converted display text.
constexpr int kRawRole = Qt::UserRole;

// The hourglass for the life of the guard.
class TWaitCursor {
 public:
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// An item showing an engine text, keeping the text itself for the engine.
QListWidgetItem* AddAnsiItem(QListWidget* list, const std::string& text) {
  auto* item = new QListWidgetItem(FromAnsi(text), list);
  // Later lookups read these bytes rather than the display text, so the engine gets back exactly
  // the name it gave.
  item->setData(kRawRole, QByteArray::fromStdString(text));
  return item;
}

std::string RawText(const QListWidgetItem* item) { return item->data(kRawRole).toByteArray().toStdString(); }

// The selected item of a single-selection list, "" when none.
std::string SelectedText(const QListWidget* list) {
  const QList<QListWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? std::string() : RawText(selected.constFirst());
}

void SelectRow(QListWidget* list, int row) {
  // Signals are blocked, so selecting from code runs none of the selection handlers. A row outside
  // the list, such as -1 from FindRowNoCase, leaves nothing selected.
  QSignalBlocker block(list);
  list->clearSelection();
  if (row < 0 || row >= list->count()) return;
  list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

int FindRowNoCase(const QListWidget* list, const std::string& text) {
  // Compares the stored engine names with SameName and returns the first row that matches, or -1
  // when none does.
  for (int row = 0; row < list->count(); ++row)
    if (SameName(RawText(list->item(row)), text)) return row;
  return -1;
}

// Native separators, the form in which the directories are written to the settings file.
std::string PathText(const QString& path) { return QDir::toNativeSeparators(path).toStdString(); }

QGroupBox* Group(const QString& caption, const QString& name, QWidget* parent) {
  auto* group = new QGroupBox(caption, parent);
  group->setObjectName(name);
  return group;
}

template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

struct TChoice {
  QString Caption;
  const char* Name;
};

// A group of two exclusive options side by side.
QGroupBox* KindGroup(const QString& caption, const char* name, QWidget* parent, const TChoice& first,
                     const TChoice& second, QRadioButton*& first_button, QRadioButton*& second_button) {
  auto* group = Group(caption, QString::fromLatin1(name), parent);
  first_button = Named(new QRadioButton(first.Caption, group), first.Name);
  second_button = Named(new QRadioButton(second.Caption, group), second.Name);
  auto* layout = new QHBoxLayout(group);
  layout->addWidget(first_button);
  layout->addWidget(second_button);
  // An explicit button group makes just these two buttons exclusive of each other.
  auto* exclusive = new QButtonGroup(group);
  exclusive->addButton(first_button);
  exclusive->addButton(second_button);
  return group;
}

}  // namespace

// Any other std::exception becomes an error box over this window. Exceptions not derived from
// std::exception are not caught here.
template <typename F>
void TMainForm::Guarded(F&& handler) {
  try {
    handler();
  } catch (const EAbort&) {
    // The user declined a login, reconnect or time-out question: nothing to say.
  } catch (const std::exception& e) {
    ShowException(e);
  }
}

// Engine messages are in the ANSI code page, so they are converted before they are shown.
void TMainForm::ShowException(const std::exception& error) { dialogs_.ShowError(this, FromAnsi(error.what())); }

// The numbered steps depend on their order. The controls exist before the settings fill them, and
// both the trace file name and the settings file name need the version information read in step 2.
TMainForm::TMainForm(TDialogs& dialogs, TMainFormEnvironment environment, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), dest_table_("DestTable"), remote_session_("Remote") {
  setObjectName(QStringLiteral("MainForm"));
  // The session type is set before anything can activate the session.
  remote_session_.SetSessionType(TSessionType::stRemote);
  CreateControls();
  CreateMenu();

  // 1. The status log scrolls sideways over 512 digits' width.
  SetLineListExtent(status_list_);
  // 2. Version information.
  info_ = app::ReadVersionInfo();
  // 3. The trace file, appended to when it exists.
  trace_file_name_ = app::GetTraceLogFileName(info_, platform::ProcessId());
  try {
    // A trace file that cannot be opened is reported only on stderr; the window still starts.
    trace_file_.Open(trace_file_name_);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  // 4. The program directory.
  program_dir_ = environment.ProgramDirectory.empty() ? platform::ProgramFile().parent_path()
                                                      : environment.ProgramDirectory;
  // 5. An old settings file beside the program moves into the settings folder.
  settings_file_ = app::GetSettingsFileName(info_);
  // Runs before ReadSettings, so the values read are those of the moved file.
  app::MoveOldSettingsFile(program_dir_, info_, settings_file_);
  ReadSettings();
  CreateDialogs();
  // The callbacks are hooked up last, once the login dialog exists. The destructor clears them
  // again.
  remote_session_.OnRemoteLogin = [this](TGavrixSession&, std::string& user, std::string& password,
                                         bool& continue_) { RemoteSessionRemoteLogin(user, password, continue_); };
  remote_session_.OnRemoteTrace = [this](TGavrixSession&, const TTraceRecord& record) {
    RemoteSessionRemoteTrace(record);
  };
}

// All three dialogs are children of the form and are reused each time they are shown.
void TMainForm::CreateDialogs() {
  options_dlg_ = new TOptionsDlg(dialogs_, this);
  // Errors here are shown over the options dialog, which is still open, instead of over the main
  // window.
  options_dlg_->OnViewTraceLog = [this] {
    try {
      ViewTraceLogButtonClick();
    } catch (const std::exception& e) {
      dialogs_.ShowError(options_dlg_, FromAnsi(e.what()));
    }
  };
  trace_log_dlg_ = new TTraceLogDlg(dialogs_, this);
  trace_log_dlg_->SetTraceFileName(trace_file_name_);
  trace_log_dlg_->SetProgramDirectory(program_dir_);
  login_dlg_ = new TLoginDlg(this);
}

// Pages come first, then the status bar, help contexts and connections: SetHelpContexts finds the
// group boxes and labels by object name, and ConnectControls needs every control to exist.
void TMainForm::CreateControls() {
  auto* central = Named(new QWidget(this), "MainPanel");
  page_control_ = Named(new QTabWidget(central), "MainPageControl");
  CreateSourcePage();
  CreateDestinationPage();
  CreateTransferPage();
  page_control_->addTab(source_sheet_, QStringLiteral("Source"));
  page_control_->addTab(destination_sheet_, QStringLiteral("Destination"));
  page_control_->addTab(transfer_sheet_, QStringLiteral("Transfer"));
  (new QVBoxLayout(central))->addWidget(page_control_);
  setCentralWidget(central);
  CreateStatusBar();
  SetHelpContexts();
  ConnectControls();
}

void TMainForm::CreateSourcePage() {
  source_sheet_ = Named(new QWidget, "SourceSheet");
  auto* source_kind = KindGroup(QStringLiteral("Source Type"), "SourceTypeGroupBox", source_sheet_,
                                {QStringLiteral("Use Alias for Source"), "UseSourceAliasRadioButton"},
                                {QStringLiteral("Use Directory for Source"), "UseSourceDirRadioButton"},
                                use_source_alias_, use_source_dir_);

  auto* alias_group = Group(QStringLiteral("Source Aliases"), QStringLiteral("SourceAliasGroupBox"), source_sheet_);
  source_aliases_ = Named(new QListWidget(alias_group), "SourceAliasListBox");
  source_aliases_->setSelectionMode(QAbstractItemView::SingleSelection);
  (new QVBoxLayout(alias_group))->addWidget(source_aliases_);
  auto* source_dir_group =
      Group(QStringLiteral("Source Directory"), QStringLiteral("SourceDirectoryGroupBox"), source_sheet_);
  source_directory_ = Named(new TFolderPicker(source_dir_group), "SourceDirectoryListBox");
  // The path edit takes the object name of the drive box it stands in for.
  source_directory_->PathEdit()->setObjectName(QStringLiteral("SourceDriveComboBox"));
  (new QVBoxLayout(source_dir_group))->addWidget(source_directory_);
  auto* files_group = Group(QStringLiteral("Source Tables"), QStringLiteral("FilesGroupBox"), source_sheet_);
  files_ = Named(new QListWidget(files_group), "FilesListBox");
  // Several tables can be chosen for one run.
  files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  (new QVBoxLayout(files_group))->addWidget(files_);

  auto* source_layout = new QGridLayout(source_sheet_);
  source_layout->addWidget(source_kind, 0, 0, 1, 2);
  source_layout->addWidget(alias_group, 1, 0);
  source_layout->addWidget(source_dir_group, 1, 1);
  source_layout->addWidget(files_group, 2, 0, 1, 2);
  // Columns in the ratio 2:3, so the directory tree is wider than the alias list.
  source_layout->setColumnStretch(0, 2);
  source_layout->setColumnStretch(1, 3);
}

void TMainForm::CreateDestinationPage() {
  destination_sheet_ = Named(new QWidget, "DestinationSheet");
  auto* dest_kind = KindGroup(QStringLiteral("Destination Type"), "DestTypeGroupBox", destination_sheet_,
                              {QStringLiteral("Use Directory for Destination"), "UseDestDirRadioButton"},
                              {QStringLiteral("Use Remote Database for Destination"), "UseDestDatabaseRadioButton"},
                              use_dest_dir_, use_dest_database_);

  auto* dest_dir_group =
      Group(QStringLiteral("Destination Directory"), QStringLiteral("DestDirectoryGroupBox"), destination_sheet_);
  dest_directory_ = Named(new TFolderPicker(dest_dir_group), "DestDirectoryListBox");
  dest_directory_->PathEdit()->setObjectName(QStringLiteral("DestDriveComboBox"));
  (new QVBoxLayout(dest_dir_group))->addWidget(dest_directory_);
  auto* database_group =
      Group(QStringLiteral("Remote Databases"), QStringLiteral("DestDatabaseGroupBox"), destination_sheet_);
  dest_databases_ = Named(new QListWidget(database_group), "DestDatabaseListBox");
  dest_databases_->setSelectionMode(QAbstractItemView::SingleSelection);
  (new QVBoxLayout(database_group))->addWidget(dest_databases_);

  auto* options = Group(QStringLiteral("Table Options"), QStringLiteral("TableOptionsGroupBox"), destination_sheet_);
  auto* major_label = Named(new QLabel(QStringLiteral("User-Defined Major Version"), options), "UserMajorVersionLabel");
  major_version_ = Named(new QLineEdit(options), "UserMajorVersionEdit");
  auto* minor_label = Named(new QLabel(QStringLiteral("User-Defined Minor Version"), options), "UserMinorVersionLabel");
  minor_version_ = Named(new QLineEdit(options), "UserMinorVersionEdit");
  auto* locale_label = Named(new QLabel(QStringLiteral("Locale"), options), "LocaleLabel");
  locales_ = Named(new QComboBox(options), "LocaleComboBox");
  locales_->setMaxVisibleItems(20);
  transliterate_ = Named(new QCheckBox(QStringLiteral("Transliterate Character Fields"), options),
                         "TransliterateCheckBox");
  keep_duplicate_keys_ = Named(new QCheckBox(QStringLiteral("Keep Records Breaking a Unique Index"), options),
                               "KeepDuplicateKeysCheckBox");
  keep_duplicate_keys_->setToolTip(
      QStringLiteral("Source data holding duplicate keys of a unique index: copy every record and create that "
                     "index non-unique, instead of stopping at the first duplicate"));
  for (QLineEdit* edit : {major_version_, minor_version_}) {
    // At most five digits, the width of 65535. The digit filter then keeps any other typed
    // character out.
    edit->setMaxLength(5);
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    TDigitKeyFilter::Install(edit);
  }
  major_label->setBuddy(major_version_);
  minor_label->setBuddy(minor_version_);
  locale_label->setBuddy(locales_);
  auto* options_layout = new QGridLayout(options);
  options_layout->addWidget(major_label, 0, 0);
  options_layout->addWidget(major_version_, 0, 1);
  options_layout->addWidget(minor_label, 1, 0);
  options_layout->addWidget(minor_version_, 1, 1);
  options_layout->addWidget(locale_label, 0, 2);
  options_layout->addWidget(locales_, 0, 3);
  options_layout->addWidget(transliterate_, 1, 2, 1, 2);
  options_layout->addWidget(keep_duplicate_keys_, 2, 2, 1, 2);
  options_layout->setColumnStretch(3, 1);

  auto* dest_layout = new QGridLayout(destination_sheet_);
  dest_layout->addWidget(dest_kind, 0, 0, 1, 2);
  dest_layout->addWidget(dest_dir_group, 1, 0);
  dest_layout->addWidget(database_group, 1, 1);
  dest_layout->addWidget(options, 2, 0, 1, 2);
  dest_layout->setColumnStretch(0, 3);
  dest_layout->setColumnStretch(1, 2);
}

void TMainForm::CreateTransferPage() {
  transfer_sheet_ = Named(new QWidget, "TransferSheet");
  begin_ = Named(new QPushButton(QStringLiteral("&Begin Transfer"), transfer_sheet_), "BeginButton");
  save_log_ = Named(new QPushButton(QStringLiteral("Save Log..."), transfer_sheet_), "SaveLogButton");
  auto* status_group = Group(QStringLiteral("Transfer Status"), QStringLiteral("StatusGroupBox"), transfer_sheet_);
  status_list_ = Named(new QListWidget(status_group), "StatusListBox");
  (new QVBoxLayout(status_group))->addWidget(status_list_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(begin_);
  buttons->addStretch();
  buttons->addWidget(save_log_);
  auto* transfer_layout = new QVBoxLayout(transfer_sheet_);
  transfer_layout->addLayout(buttons);
  transfer_layout->addWidget(status_group, 1);
}

// The status bar, with the gauge.
void TMainForm::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar"));
  bar->setSizeGripEnabled(false);
  status_text_ = Named(new QLabel(bar), "StatusText");
  gauge_ = Named(new QProgressBar(bar), "ProgressBar");
  gauge_->setRange(0, 100);
  gauge_->setValue(0);
  gauge_->setFixedWidth(160);
  // Hidden until a run shows it through SetGauge.
  gauge_->setVisible(false);
  bar->addWidget(status_text_, 1);
  bar->addPermanentWidget(gauge_);
}

// Help context numbers, with What's This on every control's pop-up menu.
// The group boxes and labels are found by their object names.
void TMainForm::SetHelpContexts() {
  QStatusBar* bar = statusBar();
  auto named = [this](const char* name) { return findChild<QWidget*>(QString::fromLatin1(name)); };
  QWidget* source_kind = named("SourceTypeGroupBox");
  QWidget* alias_group = named("SourceAliasGroupBox");
  QWidget* source_dir_group = named("SourceDirectoryGroupBox");
  QWidget* files_group = named("FilesGroupBox");
  QWidget* dest_kind = named("DestTypeGroupBox");
  QWidget* dest_dir_group = named("DestDirectoryGroupBox");
  QWidget* database_group = named("DestDatabaseGroupBox");
  QWidget* major_label = named("UserMajorVersionLabel");
  QWidget* minor_label = named("UserMinorVersionLabel");
  QWidget* locale_label = named("LocaleLabel");
  QWidget* status_group = named("StatusGroupBox");
  // Several controls share a topic: a group box, its label and the controls inside it all open the
  // same section.
  const std::pair<QWidget*, int> contexts[] = {
      {bar, 7},           {status_text_, 7},       {gauge_, 7},
      {use_source_alias_, 17}, {use_source_dir_, 17}, {source_kind, 17},
      {source_aliases_, 16}, {alias_group, 16},
      {source_directory_, 1}, {source_directory_->PathEdit(), 1}, {source_directory_->Tree(), 1},
      {source_dir_group, 1},
      {files_, 2},        {files_group, 2},
      {dest_directory_, 3}, {dest_directory_->PathEdit(), 3}, {dest_directory_->Tree(), 3}, {dest_dir_group, 3},
      {locale_label, 127}, {major_version_, 13}, {major_label, 13}, {minor_version_, 14}, {minor_label, 14},
      {locales_, 11},     {transliterate_, 15},
      {use_dest_dir_, 30}, {use_dest_database_, 30}, {dest_kind, 30},
      {dest_databases_, 31}, {database_group, 31},
      {begin_, 4},        {status_list_, 32},      {status_group, 32}, {save_log_, 33},
  };
  for (const auto& [control, context] : contexts) {
    SetHelpContext(control, context);
    AddWhatsThisMenu(control);
  }
}

void TMainForm::ConnectControls() {
  connect(use_source_alias_, &QRadioButton::toggled, this, [this](bool on) {
    // toggled fires for the button turning off and for the other turning on. Acting only on "on"
    // runs the handler once per change.
    if (on) Guarded([this] { SourceKindClick(); });
  });
  connect(use_source_dir_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Guarded([this] { SourceKindClick(); });
  });
  connect(source_aliases_, &QListWidget::itemSelectionChanged, this,
          [this] { Guarded([this] { SourceAliasListBoxClick(); }); });
  connect(source_directory_, &TFolderPicker::DirectoryChanged, this,
          [this] { Guarded([this] { SourceDirectoryChange(); }); });
  // Selecting tables or a database needs no engine call, so these only check the Begin button
  // again.
  connect(files_, &QListWidget::itemSelectionChanged, this, [this] { UpdateBeginButton(); });
  connect(dest_databases_, &QListWidget::itemSelectionChanged, this, [this] { UpdateBeginButton(); });
  connect(use_dest_dir_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Guarded([this] { DestKindClick(); });
  });
  connect(use_dest_database_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Guarded([this] { DestKindClick(); });
  });
  connect(begin_, &QPushButton::clicked, this, [this] { BeginButtonClick(); });
  connect(save_log_, &QPushButton::clicked, this, [this] { Guarded([this] { SaveLogClick(); }); });
  // Each line the transfer log records goes to the status list as soon as it arrives.
  log_.OnLine = [this](const std::string& line) { AddStatusLine(line); };
}

void TMainForm::CreateMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu"));
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("FileMenu"));
  QAction* options = file->addAction(QStringLiteral("O&ptions..."));
  options->setObjectName(QStringLiteral("OptionsItem"));
  connect(options, &QAction::triggered, this, [this] { Guarded([this] { OptionsItemClick(); }); });
  file->addSeparator();
  QAction* exit = file->addAction(QStringLiteral("E&xit"));
  exit->setObjectName(QStringLiteral("ExitItem"));
  // Exit closes the window, so closeEvent can still refuse while a run is busy.
  connect(exit, &QAction::triggered, this, &QWidget::close);
  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("HelpMenu"));
  QAction* contents = help->addAction(QStringLiteral("&Contents"));
  contents->setObjectName(QStringLiteral("ContentsItem"));
  connect(contents, &QAction::triggered, this, [this] { Guarded([this] { ContentsClick(); }); });
  help->addSeparator();
  QAction* about = help->addAction(QStringLiteral("&About"));
  about->setObjectName(QStringLiteral("AboutItem"));
  connect(about, &QAction::triggered, this, [this] { Guarded([this] { AboutClick(); }); });
}

void TMainForm::ReadSettings() {
  const platform::TIniFile ini(settings_file_);
  // 6. Placement; the window refuses resizing, so only the position is taken.
  setFixedSize(sizeHint());
  LoadWindowPlacement(*this, ini, kMainWindowSection, false);
  // 7. Caption and application title.
  setWindowTitle(QString::fromStdString(info_.ProductName));
  QGuiApplication::setApplicationDisplayName(QString::fromStdString(info_.ProductName));
  setWindowIcon(ProgramIcon());
  // 8. Help path.
  help_file_ = QString::fromLatin1(kHelpContentsUrl);
  // 9, 10. Transfer settings, and the remote ones to RemoteSession.
  const std::string start_dir = app::FirstStartDirectory(program_dir_).string();
  // Directories missing from the file default to the first start directory.
  app::LoadTransferSettings(ini, start_dir, settings_);
  // with_connection is true because the session is not active yet, so host, address, port and
  // service can all be set.
  app::ApplyRemoteSettings(remote_session_, true, settings_);
  // 11. Aliases.
  FillAliasList();
  // 12. Source directory.
  {
    // Blocked, so that setting the folder lists no tables before the source kind is chosen;
    // showEvent does the first listing.
    QSignalBlocker block(source_directory_);
    std::error_code ec;
    // An error code turns an unreadable path into plain "missing" instead of an exception, and the
    // start directory is used.
    const bool saved_exists = fs::is_directory(settings_.SourceDirectory, ec);
    source_directory_->SetDirectory(QString::fromStdString(saved_exists ? settings_.SourceDirectory : start_dir));
  }
  // 13. Remote databases: listed only once connected, so nothing to select yet.
  SelectRow(dest_databases_, FindRowNoCase(dest_databases_, settings_.DestDatabase));
  // 14. Destination directory.
  {
    std::error_code ec;
    const bool saved_exists = fs::is_directory(settings_.DestDirectory, ec);
    dest_directory_->SetDirectory(QString::fromStdString(saved_exists ? settings_.DestDirectory : start_dir));
  }
  // 15. Versions.
  major_version_->setText(QString::number(settings_.UserMajorVersion));
  minor_version_->setText(QString::number(settings_.UserMinorVersion));
  // 16. Locales.
  FillLocaleList();
  // 17. Transliterate.
  transliterate_->setChecked(settings_.Transliterate);
  keep_duplicate_keys_->setChecked(settings_.KeepDuplicateKeys);
  // 18. The source page.
  page_control_->setCurrentWidget(source_sheet_);

  // The kinds are not kept: the alias option when there are aliases, the
  // directory option otherwise; a local destination.
  {
    // Signals are blocked, so choosing the kinds here neither lists tables nor connects.
    QSignalBlocker a(use_source_alias_), d(use_source_dir_), e(use_dest_dir_);
    (source_aliases_->count() > 0 ? use_source_alias_ : use_source_dir_)->setChecked(true);
    use_dest_dir_->setChecked(true);
  }
  // Set directly, because the blocked DestKindClick did not run to do it.
  dest_directory_->setEnabled(true);
  dest_databases_->setEnabled(false);
}

void TMainForm::FillAliasList() {
  QSignalBlocker block(source_aliases_);
  source_aliases_->clear();
  // The aliases file is read again each time the list is filled.
  bde::Session().LoadAliases(bde::TSourceSession::DefaultAliasesFile());
  for (const std::string& name : bde::Session().AliasNames()) AddAnsiItem(source_aliases_, name);
  // With no saved alias the first row is selected; a saved alias not in the list leaves nothing
  // selected.
  if (settings_.SourceAlias.empty()) SelectRow(source_aliases_, 0);
  else SelectRow(source_aliases_, FindRowNoCase(source_aliases_, settings_.SourceAlias));
}

void TMainForm::FillLocaleList() {
  std::vector<std::string> names;
  DefaultEngine().GetLocaleNames(names);
  QSignalBlocker block(locales_);
  locales_->clear();
  // The text is shown in Unicode, and the engine's own name is kept as item data for matching.
  for (const std::string& name : names) locales_->addItem(FromAnsi(name), QByteArray::fromStdString(name));
  const std::string wanted = DefaultEngine().ConvertLocaleIDToName(settings_.LocaleID);
  int index = -1;
  // When the ID maps to an empty name the loop does not run, index stays -1, and the box shows no
  // locale.
  for (int i = 0; i < locales_->count() && !wanted.empty(); ++i)
    if (SameName(locales_->itemData(i).toByteArray().toStdString(), wanted)) {
      index = i;
      break;
    }
  locales_->setCurrentIndex(index);
}

TMainForm::~TMainForm() {
  // Saves once through SaveSettings. The callbacks are then cleared, so the session, destroyed
  // after this body, has nothing left that calls back into the form.
  SaveSettings();
  log_.OnLine = nullptr;
  remote_session_.OnRemoteLogin = nullptr;
  remote_session_.OnRemoteTrace = nullptr;
}

void TMainForm::SaveSettings() noexcept {
  // A second call does nothing, so the session is deactivated and the trace file deleted only
  // once.
  if (saved_) return;
  saved_ = true;
  // Settings failures and session failures are caught apart, so a failed write still closes the
  // session and deletes the trace file. The method is noexcept because it runs from the
  // destructor.
  try {
    // 1. The record from the controls (a version field that holds no number
    // keeps the number read at start).
    settings_.SourceAlias = SelectedText(source_aliases_);
    settings_.SourceDirectory = PathText(source_directory_->Directory());
    settings_.DestDatabase = SelectedText(dest_databases_);
    settings_.DestDirectory = PathText(dest_directory_->Directory());
    if (auto v = app::ParseVersionNumber(major_version_->text().toStdString())) settings_.UserMajorVersion = *v;
    if (auto v = app::ParseVersionNumber(minor_version_->text().toStdString())) settings_.UserMinorVersion = *v;
    // The locale goes from its displayed name, back to the code page, to its ID.
    settings_.LocaleID = DefaultEngine().ConvertLocaleNameToID(ToAnsi(locales_->currentText()));
    settings_.Transliterate = transliterate_->isChecked();
    settings_.KeepDuplicateKeys = keep_duplicate_keys_->isChecked();
    // 2. Saved and flushed, then the placement.
    platform::TIniFile ini(settings_file_);
    app::SaveTransferSettings(ini, settings_);
    // Flushed after the transfer keys and again after the placement, so the transfer settings
    // reach the file even if saving the placement throws.
    ini.UpdateFile();
    SaveWindowPlacement(*this, ini, kMainWindowSection);
    ini.UpdateFile();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  // 3, 4. The remote session inactive; the trace file closed and deleted.
  try {
    remote_session_.SetActive(false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  trace_file_.CloseAndDelete();
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first showing lists the source tables; later showings change nothing.
  if (shown_) return;
  shown_ = true;
  Guarded([this] {
    SourceKindClick();
    SourceAliasListBoxClick();
  });
  // Disabled after the listing, since no table is selected yet; the status text and gauge start
  // blank.
  begin_->setEnabled(false);
  status_text_->clear();
  gauge_->setValue(0);
}

// True once SIGTERM or SIGINT has been recorded by TStopRequest.
bool TMainForm::StopRequested() { return platform::TStopRequest::Signal() != 0; }

// While busy_ is set the close is ignored. The stop timer in main keeps asking until the run ends.
void TMainForm::closeEvent(QCloseEvent* event) {
  // A running transfer finishes first.
  if (busy_) event->ignore();
  else QMainWindow::closeEvent(event);
}

// --- Source and destination choices --------------------------------------------------------

void TMainForm::SourceKindClick() {
  // Listing an alias or a folder can take a while, so the wait cursor shows until the listing is
  // done.
  TWaitCursor wait;
  if (use_source_alias_->isChecked()) {
    source_directory_->setEnabled(false);
    source_aliases_->setEnabled(true);
    // Switching to aliases with none selected picks the first one.
    if (source_aliases_->selectedItems().isEmpty()) SelectRow(source_aliases_, 0);
    SourceAliasListBoxClick();
  } else {
    source_directory_->setEnabled(true);
    source_aliases_->setEnabled(false);
    SourceDirectoryChange();
  }
}

void TMainForm::SourceAliasListBoxClick() {
  if (use_source_alias_->isChecked()) {
    QSignalBlocker block(files_);
    files_->clear();
    const std::string alias = SelectedText(source_aliases_);
    if (!alias.empty()) {
      for (const std::string& name : bde::Session().TableNames(alias)) AddAnsiItem(files_, name);
    }
  }
  UpdateBeginButton();
}

void TMainForm::SourceDirectoryChange() {
  if (use_source_dir_->isChecked()) {
    QSignalBlocker block(files_);
    files_->clear();
    // An empty directory means no folder is set, so nothing is listed.
    if (!source_directory_->Directory().isEmpty()) {
      for (const std::string& name : bde::Session().TableNames(source_directory_->Directory().toStdString()))
        AddAnsiItem(files_, name);
    }
  }
  UpdateBeginButton();
}

void TMainForm::UpdateBeginButton() {
  const bool tables = !files_->selectedItems().isEmpty();
  // A directory destination is always enough; a remote destination needs a selected database.
  const bool destination = use_dest_dir_->isChecked() || !dest_databases_->selectedItems().isEmpty();
  begin_->setEnabled(tables && destination);
}

void TMainForm::DestKindClick() {
  TWaitCursor wait;
  if (use_dest_database_->isChecked()) {
    dest_directory_->setEnabled(false);
    dest_databases_->setEnabled(true);
    try {
      // Connects, which may ask for a login through RemoteSessionRemoteLogin, then fills the
      // database list.
      DestinationToRemote();
    } catch (const EGavrixEngineError& e) {
      // Any other engine error goes on to Guarded and becomes an error box.
      if (e.ErrorCode() != GAVRIX_REMOTECONNECT) throw;
      // No server to be reached: back to the directory, without a word.
      use_dest_dir_->setChecked(true);
    } catch (const EAbort&) {
      // Login cancelled: the remote option stays, its list as it was.
    }
  } else {
    dest_directory_->setEnabled(true);
    dest_databases_->setEnabled(false);
  }
  UpdateBeginButton();
}

void TMainForm::DestinationToRemote() {
  // Connects first, then lists the server's databases.
  remote_session_.SetActive(true);
  std::vector<std::string> names;
  remote_session_.GetDatabaseNames(names);
  QSignalBlocker block(dest_databases_);
  // The selection is read before clearing. A reconnect keeps the same database selected when the
  // server still has it, and otherwise selects the first; with an empty list, nothing is selected.
  const std::string selected = SelectedText(dest_databases_);
  dest_databases_->clear();
  for (const std::string& name : names) AddAnsiItem(dest_databases_, name);
  const int row = FindRowNoCase(dest_databases_, selected);
  SelectRow(dest_databases_, row >= 0 ? row : 0);
}

// --- Commands ------------------------------------------------------------------------------

void TMainForm::BeginButtonClick() {
  // The options are read straight from the controls; the version fields are passed as the text
  // typed.
  app::TTransferOptions options;
  options.UseSourceAlias = use_source_alias_->isChecked();
  options.SourceAlias = SelectedText(source_aliases_);
  options.SourceDirectory = source_directory_->Directory().toStdString();
  // Tables go in list order, not the order they were selected in, using their raw engine names.
  for (int row = 0; row < files_->count(); ++row)
    if (files_->item(row)->isSelected()) options.Tables.push_back(RawText(files_->item(row)));
  options.UseRemoteDatabase = use_dest_database_->isChecked();
  options.RemoteDatabase = SelectedText(dest_databases_);
  options.DestDirectory = dest_directory_->Directory().toStdString();
  options.MajorVersion = major_version_->text().toStdString();
  options.MinorVersion = minor_version_->text().toStdString();
  options.LocaleName = ToAnsi(locales_->currentText());
  options.Transliterate = transliterate_->isChecked();
  options.KeepDuplicateKeys = keep_duplicate_keys_->isChecked();
  // The form is the run's front end, and log_ feeds the status list through OnLine.
  app::TTransferRun run(*this, log_, source_table_, dest_table_);
  run.Run(options);
}

void TMainForm::SaveLogClick() {
  const QString file = dialogs_.AskSaveFileName(
      this, TSaveFileRequest::TextFile(QString::fromStdString(app::FirstStartDirectory(program_dir_).string())));
  if (file.isEmpty()) return;
  log_.SaveToFile(fs::path(file.toStdString()));
}

void TMainForm::ContentsClick() { dialogs_.ShowHelp(this, 0); }

void TMainForm::AboutClick() { dialogs_.ShowAbout(this, info_); }

namespace {

constexpr const char* kConnectionChangeWarning =
    "Changing the remote connection information will reset the connection and require you to login again, "
    "are you sure you want to change this information ?";

// Runs an action when the scope ends, however it ends.
template <typename F>
class TAtExit {
 public:
  explicit TAtExit(F action) : action_(std::move(action)) {}
  // The action runs in a destructor, possibly while an exception unwinds, so it must not throw;
  // the restore action below catches its own errors.
  ~TAtExit() { action_(); }
  TAtExit(const TAtExit&) = delete;
  TAtExit& operator=(const TAtExit&) = delete;

 private:
  F action_;
};

}  // namespace

void TMainForm::OptionsItemClick() {
  // The dialog is loaded with the current settings each time. Settings(settings_) returns the
  // edited copy.
  options_dlg_->SetSettings(settings_);
  // Cancel leaves every setting and the session unchanged.
  if (dialogs_.Exec(*options_dlg_) != QDialog::Accepted) return;
  const app::TTransferSettings chosen = options_dlg_->Settings(settings_);
  const bool connection_changed = chosen.RemoteHost != settings_.RemoteHost ||
                                  chosen.RemoteAddress != settings_.RemoteAddress ||
                                  chosen.RemotePort != settings_.RemotePort ||
                                  chosen.RemoteService != settings_.RemoteService;
  // A connection change is taken without a question while the session is inactive. While it is
  // active, the user must confirm: changing only the port with the session connected asks, and No
  // keeps the old connection.
  const bool accepted = connection_changed && (!remote_session_.Active() ||
                                               dialogs_.AskYesNo(this, QString::fromLatin1(kConnectionChangeWarning)));
  // Compression, tracing, pinging and the time-out are always taken, whether or not the connection
  // change is.
  settings_.RemoteTimeout = chosen.RemoteTimeout;
  settings_.RemotePinging = chosen.RemotePinging;
  settings_.RemotePingInterval = chosen.RemotePingInterval;
  settings_.RemoteCompression = chosen.RemoteCompression;
  settings_.RemoteTracing = chosen.RemoteTracing;
  if (accepted) {
    settings_.RemoteHost = chosen.RemoteHost;
    settings_.RemoteAddress = chosen.RemoteAddress;
    settings_.RemotePort = chosen.RemotePort;
    settings_.RemoteService = chosen.RemoteService;
    // The connection is reset: the next use connects and logs in again.
    remote_session_.SetActive(false);
    // Applied after deactivating, since host, address, port and service need an inactive session.
    app::ApplyRemoteSettings(remote_session_, true, settings_);
  } else {
    // The connection was unchanged or the change was refused: only the other settings reach the
    // session, which may still be active.
    app::ApplyRemoteSettings(remote_session_, false, settings_);
  }
}

void TMainForm::ViewTraceLogButtonClick() {
  // Tracing is turned off and the file closed while the dialog reads it, so no new lines are
  // written meanwhile.
  const bool tracing = remote_session_.RemoteTrace();
  remote_session_.SetRemoteTrace(false);
  // Reopens the file for appending and restores the earlier tracing state, even if loading or
  // showing throws. Each step is caught on its own, so one failure does not skip the other.
  TAtExit restore([this, tracing] {
    try {
      trace_file_.Open(trace_file_name_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    try {
      remote_session_.SetRemoteTrace(tracing);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  });
  trace_file_.Close();
  trace_log_dlg_->LoadTraceFile();
  dialogs_.Exec(*trace_log_dlg_);
}

void TMainForm::RemoteSessionRemoteLogin(std::string& user, std::string& password, bool& continue_) {
  login_dlg_->SetCredentials(FromAnsi(user), FromAnsi(password));
  // Cancel sets continue_ to false and leaves the user name and password as they were.
  continue_ = dialogs_.Exec(*login_dlg_) == QDialog::Accepted;
  if (!continue_) return;
  // Converted back to the code page for the engine.
  user = ToAnsi(login_dlg_->UserName());
  password = ToAnsi(login_dlg_->Password());
}

void TMainForm::RemoteSessionRemoteTrace(const TTraceRecord& record) {
  // Each record is formatted into one line of the trace file.
  trace_file_.WriteLine(app::FormatTraceLine(record));
}

void TMainForm::ShowWhatsThis(QWidget* control, const QPoint& global_position) {
  // Shows the same text that the What's This item of the pop-up menu shows.
  QWhatsThis::showText(global_position, HelpContextText(HelpContext(control)), control);
}

void TMainForm::AddStatusLine(const std::string& line) {
  // Each new line is scrolled into view as it is added.
  status_list_->scrollToItem(AddLine(status_list_, FromAnsi(line)));
}

// --- Front end of the transfer ---------------------------------------------------------------

void TMainForm::SetBusy(bool busy) {
  // Calls that repeat the current state are ignored, so the override cursor is pushed and popped
  // exactly once per run; a second push would need a second restore.
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
  // The contents and the menu: the message boxes of the run stay usable.
  centralWidget()->setEnabled(!busy);
  menuBar()->setEnabled(!busy);
}

void TMainForm::SetStatusText(const std::string& text) { status_text_->setText(FromAnsi(text)); }

// position is in the gauge's range, 0 to 100.
void TMainForm::SetGauge(int position, bool visible) {
  gauge_->setValue(position);
  gauge_->setVisible(visible);
}

bool TMainForm::AskYesNo(const std::string& question) { return dialogs_.AskYesNo(this, FromAnsi(question)); }

void TMainForm::ShowError(const std::string& message) { dialogs_.ShowError(this, FromAnsi(message)); }

void TMainForm::ShowInformation(const std::string& message) {
  dialogs_.ShowInformation(this, FromAnsi(message));
}

// Lets the window repaint and take input during a long run. Close requests made meanwhile are
// refused by closeEvent while busy_ is set.
void TMainForm::ProcessMessages() { QCoreApplication::processEvents(); }

void TMainForm::ShowDestinationPage() { page_control_->setCurrentWidget(destination_sheet_); }

}  // namespace gavrix::gui
