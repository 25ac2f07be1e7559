// The main window under the offscreen platform: a temporary settings folder
// (XDG_CONFIG_HOME) and program folder per test, widgets found by their
// object names, dialogs answered by TScriptedDialogs.
#include "app/gui/main_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/gui/folder_picker.h"
#include "app/gui/help_window.h"
#include "components/gavrix_database.h"
#include "components/gavrix_engine.h"
#include "components/gavrix_table.h"
#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "platform/ini_file.h"
#include "samples/sample_tables.h"
#include "tests/app/gui/scripted_dialogs.h"
#include "tests/support/dbf_patch.h"

namespace gavrix::gui::test {
namespace fs = std::filesystem;

class TMainFormTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every test slot. It builds a fresh temporary tree and points XDG_CONFIG_HOME at
  // config_. config_ is not created here, so the form has to create the settings folder itself,
  // which firstStartShowsTheDefaults checks.
  void init();
  void cleanup();

  void firstStartShowsTheDefaults();
  void firstStartOutsideAWritableProgramDirectoryIsHome();
  void oldSettingsFileIsMovedAndRead();
  void valuesSavedAtExitAreReadBack();
  void beginButtonRule();
  void versionFieldsTakeDigitsOnly();
  void versionRefusals_data();
  void versionRefusals();
  void wholeTransferThroughTheWindow();
  void duplicateKeysChoiceIsUsedAndSaved();
  void remoteDestinationFallsBackWhenNoServerListens();
  void saveLogWritesEveryStatusLine();
  void commandsAndWhatsThis();

 private:
  std::unique_ptr<TMainForm> Start();
  // Looks a control up by object name. A missing name calls qFatal, which aborts the whole run
  // instead of handing the test a null pointer. A renamed control therefore shows up at once.
  template <typename T>
  T* Child(const char* name) {
    T* widget = form_->findChild<T*>(QString::fromLatin1(name));
    if (!widget) qFatal("no control %s", name);
    return widget;
  }
  // The settings path the form is expected to choose under XDG_CONFIG_HOME. Tests compare it with
  // SettingsFileName and read it back with TIniFile after the form is destroyed.
  fs::path SettingsFile() const { return config_ / "Gavrix" / "Gavrix Transfer" / "gavrix-transfer.ini"; }
  void WriteAliases();
  QStringList Items(const char* list);
  void SelectTable(const QString& name);

  // Owns the per-test folder. Resetting it removes everything the form wrote there, so it must go
  // after form_ in cleanup.
  std::unique_ptr<QTemporaryDir> temp_;
  // Rebuilt in init from the temporary root, so a test may change one
  // (firstStartOutsideAWritableProgramDirectoryIsHome changes program_) without affecting later
  // tests.
  fs::path config_, program_, data_, dest_;
  // Scripted answers and a record of every dialog the form raised. Tests read errors, infos and
  // questions from it and preset answers, save_file and on_question.
  TScriptedDialogs dialogs_;
  std::unique_ptr<TMainForm> form_;
};

// Sample tables go into data_: orders.db with 40 records, matching the 40 records transferred in
// wholeTransferThroughTheWindow, and customers.dbf.
void TMainFormTest::init() {
  temp_ = std::make_unique<QTemporaryDir>();
  QVERIFY(temp_->isValid());
  const fs::path root = temp_->path().toStdString();
  config_ = root / "config";
  program_ = root / "program";
  data_ = root / "data";
  dest_ = root / "dest";
  for (const fs::path& dir : {program_, data_, dest_}) fs::create_directories(dir);
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_.string()));
  samples::WriteOrdersDb(data_ / "orders.db", 40);
  samples::WriteCustomersDbf(data_ / "customers.dbf", 5);
  // Starts from an empty script, so errors and answers left by the previous test cannot leak into
  // this one.
  dialogs_ = TScriptedDialogs();
}

void TMainFormTest::cleanup() {
  form_.reset();
  TGavrixSession::SetRemoteConnector(nullptr);
  temp_.reset();
}

// The form reads its settings while being constructed, so files must be written before this call.
// It is shown because isVisible, focus and grab checks need a shown window. The caller stores the
// result in form_ so that Child can search it.
std::unique_ptr<TMainForm> TMainFormTest::Start() {
  auto form = std::make_unique<TMainForm>(dialogs_, TMainFormEnvironment{.ProgramDirectory = program_});
  form->show();
  return form;
}

// Two aliases, in the order the alias list is expected to show them. "Sales Data" points at data_,
// which holds the sample tables; "Empty" points at dest_, which starts empty.
void TMainFormTest::WriteAliases() {
  fs::create_directories(config_ / "Gavrix" / "Gavrix Transfer");
  std::ofstream(config_ / "Gavrix" / "Gavrix Transfer" / "aliases.ini")
      << "[Sales Data]\nPath=" << data_.string() << "\n[Empty]\nPath=" << dest_.string() << "\n";
}

// Returns the texts of a list widget's items in row order, so whole lists can be compared, order
// included.
QStringList TMainFormTest::Items(const char* list) {
  QStringList items;
  auto* box = Child<QListWidget>(list);
  for (int row = 0; row < box->count(); ++row) items << box->item(row)->text();
  return items;
}

// Selects the one item whose text matches exactly. If the count is not 1, QCOMPARE returns from
// this helper only and marks the test failed.
void TMainFormTest::SelectTable(const QString& name) {
  auto* files = Child<QListWidget>("FilesListBox");
  const auto found = files->findItems(name, Qt::MatchExactly);
  QCOMPARE(found.size(), 1);
  found.first()->setSelected(true);
}

// Checks a first start with aliases but no settings file. The form creates the settings folder and
// puts its trace file next to it, then shows the listed defaults. On exit it deletes the trace
// file and writes a full settings file.
void TMainFormTest::firstStartShowsTheDefaults() {
  WriteAliases();
  QVERIFY(!fs::exists(SettingsFile()));
  form_ = Start();
  QVERIFY(fs::is_directory(SettingsFile().parent_path()));
  QCOMPARE(form_->SettingsFileName(), SettingsFile());
  QVERIFY(fs::exists(form_->TraceFileName()));
  QCOMPARE(form_->TraceFileName().parent_path(), SettingsFile().parent_path());
  QCOMPARE(form_->windowTitle(), QStringLiteral("Gavrix Transfer"));
  QVERIFY(form_->HelpFile().startsWith(QStringLiteral("qrc:/help/")));

  // Alias list on its first item, and that alias's tables listed.
  QCOMPARE(Items("SourceAliasListBox"), (QStringList{"Sales Data", "Empty"}));
  QCOMPARE(Child<QListWidget>("SourceAliasListBox")->selectedItems().first()->text(), QStringLiteral("Sales Data"));
  QVERIFY(Child<QRadioButton>("UseSourceAliasRadioButton")->isChecked());
  QVERIFY(!Child<TFolderPicker>("SourceDirectoryListBox")->isEnabled());
  // Listing the first alias's folder yields these two tables, in this order.
  QCOMPARE(Items("FilesListBox"), (QStringList{"customers.dbf", "orders.db"}));
  // Both folders on the program directory.
  const QString program = QString::fromStdString(program_.string());
  QCOMPARE(Child<TFolderPicker>("SourceDirectoryListBox")->Directory(), program);
  QCOMPARE(Child<TFolderPicker>("DestDirectoryListBox")->Directory(), program);
  QVERIFY(Child<QRadioButton>("UseDestDirRadioButton")->isChecked());
  QVERIFY(!Child<QListWidget>("DestDatabaseListBox")->isEnabled());
  QCOMPARE(Child<QLineEdit>("UserMajorVersionEdit")->text(), QStringLiteral("0"));
  QCOMPARE(Child<QLineEdit>("UserMinorVersionEdit")->text(), QStringLiteral("0"));
  QCOMPARE(Child<QComboBox>("LocaleComboBox")->currentText(), QStringLiteral("ANSI Standard"));
  QVERIFY(Child<QComboBox>("LocaleComboBox")->count() > 1);
  QVERIFY(!Child<QCheckBox>("TransliterateCheckBox")->isChecked());
  QVERIFY(!Child<QCheckBox>("KeepDuplicateKeysCheckBox")->isChecked());
  QCOMPARE(form_->RemoteSession().RemoteAddress(), std::string("127.0.0.1"));
  QCOMPARE(form_->RemoteSession().RemotePort(), 12005);
  QCOMPARE(form_->RemoteSession().RemoteTimeout(), 300);
  QCOMPARE(Child<QTabWidget>("MainPageControl")->currentWidget()->objectName(), QStringLiteral("SourceSheet"));
  // Shown: Begin off, status bar empty, gauge at 0.
  QVERIFY(!Child<QPushButton>("BeginButton")->isEnabled());
  QCOMPARE(Child<QPushButton>("BeginButton")->text(), QStringLiteral("&Begin Transfer"));
  QVERIFY(Child<QLabel>("StatusText")->text().isEmpty());
  QCOMPARE(Child<QProgressBar>("ProgressBar")->value(), 0);
  // The window refuses resizing; the status log scrolls over 512 digits.
  QCOMPARE(form_->minimumSize(), form_->maximumSize());
  auto* status = Child<QListWidget>("StatusListBox");
  // The list's horizontalExtent property must equal the pixel width of 512 zeros in the list's own
  // font.
  QCOMPARE(status->property("horizontalExtent").toInt(),
           status->fontMetrics().horizontalAdvance(QString(512, QLatin1Char('0'))));
  QVERIFY(dialogs_.errors.isEmpty());

  const fs::path trace = form_->TraceFileName();
  form_.reset();
  QVERIFY(!fs::exists(trace));
  const platform::TIniFile ini(SettingsFile());
  // The "Transfer Info" section holds exactly 18 keys after a first exit. Adding or removing a
  // saved setting changes this count.
  QCOMPARE(ini.ReadSection("Transfer Info").size(), size_t(18));
  QCOMPARE(ini.ReadString("Transfer Info", "Source Alias", "?"), std::string("Sales Data"));
  QCOMPARE(ini.ReadString("Transfer Info", "Destination Directory", "?"), program_.string());
  QCOMPARE(ini.ReadInteger("Transfer Info", "Remote Port", 0), 12005);
  QCOMPARE(ini.ReadInteger("Main Window", "WindowState", -1), 0);
  QVERIFY(ini.ValueExists("Main Window", "Width"));
}

// Installed, the program's directory is no place for data: a first start
// offers the home directory; a saved folder still wins.
void TMainFormTest::firstStartOutsideAWritableProgramDirectoryIsHome() {
  // HOME is redirected to a folder inside the temporary tree. program_ is replaced by a folder
  // that is never created, so the form cannot use it as the default for both pickers and falls
  // back to home.
  const fs::path home = fs::path(temp_->path().toStdString()) / "home";
  fs::create_directories(home);
  const QByteArray old_home = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(home.string()));
  program_ = program_ / "not-there";  // nobody can write to it
  form_ = Start();
  const QString expected = QString::fromStdString(home.string());
  QCOMPARE(Child<TFolderPicker>("SourceDirectoryListBox")->Directory(), expected);
  QCOMPARE(Child<TFolderPicker>("DestDirectoryListBox")->Directory(), expected);
  // Saves a chosen destination through the exit at the next line. The restart must show that
  // folder rather than home.
  Child<TFolderPicker>("DestDirectoryListBox")->SetDirectory(QString::fromStdString(dest_.string()));
  form_.reset();
  form_ = Start();
  QCOMPARE(Child<TFolderPicker>("DestDirectoryListBox")->Directory(), QString::fromStdString(dest_.string()));
  // Puts HOME back for the rest of the run.
  qputenv("HOME", old_home);
}

// Checks that a settings file left in the program directory is moved to the config location and
// its values used. Once a file exists there, a later old file is ignored and left in place.
void TMainFormTest::oldSettingsFileIsMovedAndRead() {
  const fs::path old = program_ / "gavrix-transfer.ini";
  std::ofstream(old) << "[Transfer Info]\nUser Major Version=7\nRemote Compression=5\nRemote Port=4000\n"
                        "Source Directory="
                     << data_.string() << "\nTransliterate=1\n";
  form_ = Start();
  QVERIFY(!fs::exists(old));
  QVERIFY(fs::exists(SettingsFile()));
  QCOMPARE(Child<QLineEdit>("UserMajorVersionEdit")->text(), QStringLiteral("7"));
  QVERIFY(Child<QCheckBox>("TransliterateCheckBox")->isChecked());
  QCOMPARE(form_->RemoteSession().RemoteCompression(), 5);
  QCOMPARE(form_->RemoteSession().RemotePort(), 4000);
  QCOMPARE(Child<TFolderPicker>("SourceDirectoryListBox")->Directory(), QString::fromStdString(data_.string()));
  // No aliases: the directory option, with the saved folder's tables.
  QVERIFY(Child<QRadioButton>("UseSourceDirRadioButton")->isChecked());
  QCOMPARE(Items("FilesListBox"), (QStringList{"customers.dbf", "orders.db"}));
  form_.reset();

  // An old file with a settings file in place stays where it is.
  std::ofstream(old) << "[Transfer Info]\nUser Major Version=9\n";
  form_ = Start();
  QVERIFY(fs::exists(old));
  // Still 7 rather than the 9 in the newer old file, so the settings file already in place is the
  // one read.
  QCOMPARE(Child<QLineEdit>("UserMajorVersionEdit")->text(), QStringLiteral("7"));
}

// Starts from a handwritten settings file and checks three things. Left and Top give the window
// position (50, 40). An unknown Locale ID leaves no locale selected. A destination folder that
// does not exist falls back to program_. Changed values are then saved at exit and read back.
void TMainFormTest::valuesSavedAtExitAreReadBack() {
  WriteAliases();
  fs::create_directories(SettingsFile().parent_path());
  std::ofstream(SettingsFile()) << "[Transfer Info]\nRemote Compression=4\nLocale ID=123456789\n"
                                   "Destination Directory=/no/such/folder\n[Main Window]\nTop=40\nLeft=50\n";
  form_ = Start();
  QCOMPARE(form_->RemoteSession().RemoteCompression(), 4);
  QCOMPARE(form_->pos(), QPoint(50, 40));
  QCOMPARE(Child<QComboBox>("LocaleComboBox")->currentIndex(), -1);  // no longer offered
  QCOMPARE(Child<TFolderPicker>("DestDirectoryListBox")->Directory(), QString::fromStdString(program_.string()));

  Child<QListWidget>("SourceAliasListBox")->setCurrentRow(1);
  Child<QLineEdit>("UserMajorVersionEdit")->setText(QStringLiteral("12"));
  // setText bypasses the key filter. The text is refused and the saved minor version stays at its
  // previous value of 0.
  Child<QLineEdit>("UserMinorVersionEdit")->setText(QStringLiteral("x1"));  // pasted: the old number stays
  auto* locales = Child<QComboBox>("LocaleComboBox");
  locales->setCurrentIndex(2);
  const QString locale = locales->currentText();
  // The saved Locale ID is the engine's ID for the chosen locale name. The non-zero check keeps
  // the later comparison from passing on two zeros.
  const std::int32_t locale_id = DefaultEngine().ConvertLocaleNameToID(ToAnsi(locale));
  QVERIFY(locale_id != 0);
  Child<QCheckBox>("TransliterateCheckBox")->setChecked(true);
  QVERIFY(Child<TFolderPicker>("DestDirectoryListBox")->SetDirectory(QString::fromStdString(dest_.string())));
  // move(70, 80) is expected back as Left=70 and Top=80.
  form_->move(70, 80);
  form_.reset();

  const platform::TIniFile ini(SettingsFile());
  QCOMPARE(ini.ReadInteger("Transfer Info", "Remote Compression", -1), 4);
  QCOMPARE(ini.ReadString("Transfer Info", "Source Alias", ""), std::string("Empty"));
  QCOMPARE(ini.ReadInteger("Transfer Info", "User Major Version", -1), 12);
  QCOMPARE(ini.ReadInteger("Transfer Info", "User Minor Version", -1), 0);
  QCOMPARE(ini.ReadInteger("Transfer Info", "Locale ID", -1), std::int64_t(locale_id));
  QCOMPARE(ini.ReadInteger("Transfer Info", "Transliterate", -1), 1);
  QCOMPARE(ini.ReadString("Transfer Info", "Destination Directory", ""), dest_.string());
  QCOMPARE(ini.ReadInteger("Main Window", "Left", -1), 70);
  QCOMPARE(ini.ReadInteger("Main Window", "Top", -1), 80);

  form_ = Start();
  QCOMPARE(form_->RemoteSession().RemoteCompression(), 4);
  QCOMPARE(Child<QListWidget>("SourceAliasListBox")->selectedItems().first()->text(), QStringLiteral("Empty"));
  QCOMPARE(Child<QLineEdit>("UserMajorVersionEdit")->text(), QStringLiteral("12"));
  QCOMPARE(Child<QComboBox>("LocaleComboBox")->currentText(), locale);
  QVERIFY(Child<QCheckBox>("TransliterateCheckBox")->isChecked());
  QCOMPARE(Child<TFolderPicker>("DestDirectoryListBox")->Directory(), QString::fromStdString(dest_.string()));
  QCOMPARE(form_->pos(), QPoint(70, 80));
}

// Begin is enabled only when a table is selected and the destination is usable. A folder always
// counts as usable; the remote option counts only with a database selected.
void TMainFormTest::beginButtonRule() {
  form_ = Start();
  auto* begin = Child<QPushButton>("BeginButton");
  QVERIFY(Child<TFolderPicker>("SourceDirectoryListBox")->SetDirectory(QString::fromStdString(data_.string())));
  QCOMPARE(Items("FilesListBox"), (QStringList{"customers.dbf", "orders.db"}));
  QVERIFY(!begin->isEnabled());  // no table selected
  SelectTable(QStringLiteral("orders.db"));
  QVERIFY(begin->isEnabled());
  Child<QListWidget>("FilesListBox")->clearSelection();
  QVERIFY(!begin->isEnabled());
  SelectTable(QStringLiteral("customers.dbf"));
  QVERIFY(begin->isEnabled());

  // A remote destination needs a selected database. The remote layer's
  // connector is stood in for by one that connects to nothing and whose
  // server holds the database "Sales".
  struct TNoServer : TGavrixSession::TRemoteConnector {
    TDataSession& CreateSession() override { return Engine().CreateSession(); }
    void Open(TGavrixSession&, TDataSession&) override {}
    void ApplySettings(TGavrixSession&, TDataSession&) override {}
    void Close(TDataSession&) noexcept override {}
    void GetDatabaseNames(TDataSession&, std::vector<std::string>& names) override { names = {"Sales"}; }
    std::shared_ptr<TEngineDatabase> OpenDatabase(TDataSession&, std::string_view, bool) override {
      throw EDatabaseError("no server here");
    }
  };
  TGavrixSession::SetRemoteConnector(std::make_shared<TNoServer>());
  // A local database component, destroyed when this function returns, after the explicit
  // form_.reset at its end.
  TGavrixDatabase sales;
  sales.SetSessionName("Remote");
  sales.SetDatabaseName("Sales");
  Child<QRadioButton>("UseDestDatabaseRadioButton")->click();
  QVERIFY(Child<QRadioButton>("UseDestDatabaseRadioButton")->isChecked());
  // Choosing the remote option activates the remote session through the connector set above.
  QVERIFY(form_->RemoteSession().Active());
  QVERIFY(!Child<TFolderPicker>("DestDirectoryListBox")->isEnabled());
  QCOMPARE(Items("DestDatabaseListBox"), QStringList{"Sales"});
  // The only database name is selected automatically, so Begin becomes enabled without further
  // input.
  QCOMPARE(Child<QListWidget>("DestDatabaseListBox")->selectedItems().size(), 1);
  QVERIFY(begin->isEnabled());
  Child<QListWidget>("DestDatabaseListBox")->clearSelection();
  QVERIFY(!begin->isEnabled());
  Child<QRadioButton>("UseDestDirRadioButton")->click();
  // Switching back to a folder destination re-enables Begin, because the destination picker holds
  // program_ by default.
  QVERIFY(begin->isEnabled());
  QVERIFY(Child<TFolderPicker>("DestDirectoryListBox")->isEnabled());
  QVERIFY(!Child<QListWidget>("DestDatabaseListBox")->isEnabled());
  QVERIFY(dialogs_.errors.isEmpty());
  form_.reset();  // the session goes inactive before the database component goes
}

// The version fields drop typed non-digits. "1a2-3 .4" becomes "1234". Backspace gives "123". Home
// followed by Delete removes the leading 1 and leaves "23", so editing keys still work.
void TMainFormTest::versionFieldsTakeDigitsOnly() {
  form_ = Start();
  auto* major = Child<QLineEdit>("UserMajorVersionEdit");
  major->clear();
  major->setFocus();
  QTest::keyClicks(major, QStringLiteral("1a2-3 .4"));
  QCOMPARE(major->text(), QStringLiteral("1234"));
  QTest::keyClick(major, Qt::Key_Backspace);
  QCOMPARE(major->text(), QStringLiteral("123"));
  QTest::keyClick(major, Qt::Key_Home);
  QTest::keyClick(major, Qt::Key_Delete);  // keys that type nothing pass
  QCOMPARE(major->text(), QStringLiteral("23"));
}

// One row per refused version pair, each with the single error message expected. The range is 0 to
// 65535; empty and non-numeric text is refused. The "both bad" row shows the major field is
// checked first.
void TMainFormTest::versionRefusals_data() {
  QTest::addColumn<QString>("major");
  QTest::addColumn<QString>("minor");
  QTest::addColumn<QString>("error");
  const QString major_error = QStringLiteral("The user-defined major version # must be between 0 and 65535");
  const QString minor_error = QStringLiteral("The user-defined minor version # must be between 0 and 65535");
  QTest::newRow("major 65536") << "65536" << "0" << major_error;
  QTest::newRow("major -1") << "-1" << "0" << major_error;
  QTest::newRow("major empty") << "" << "0" << major_error;
  QTest::newRow("major letters") << "abc" << "0" << major_error;
  QTest::newRow("minor 70000") << "65535" << "70000" << minor_error;
  QTest::newRow("minor empty") << "0" << "" << minor_error;
  QTest::newRow("both bad") << "x" << "y" << major_error;
}

// setText bypasses the key filter, so letters and minus signs reach the check made when Begin is
// pressed. A refusal moves the page control to DestinationSheet. Nothing starts: no status lines,
// no completion message and an empty destination folder.
void TMainFormTest::versionRefusals() {
  QFETCH(QString, major);
  QFETCH(QString, minor);
  QFETCH(QString, error);
  form_ = Start();
  QVERIFY(Child<TFolderPicker>("SourceDirectoryListBox")->SetDirectory(QString::fromStdString(data_.string())));
  QVERIFY(Child<TFolderPicker>("DestDirectoryListBox")->SetDirectory(QString::fromStdString(dest_.string())));
  SelectTable(QStringLiteral("orders.db"));
  Child<QLineEdit>("UserMajorVersionEdit")->setText(major);
  Child<QLineEdit>("UserMinorVersionEdit")->setText(minor);
  Child<QTabWidget>("MainPageControl")->setCurrentIndex(2);
  QTest::mouseClick(Child<QPushButton>("BeginButton"), Qt::LeftButton);
  QCOMPARE(dialogs_.errors, QStringList{error});
  QCOMPARE(Child<QTabWidget>("MainPageControl")->currentWidget()->objectName(), QStringLiteral("DestinationSheet"));
  QCOMPARE(Child<QListWidget>("StatusListBox")->count(), 0);
  QVERIFY(fs::is_empty(dest_));
  QVERIFY(dialogs_.infos.isEmpty());
}

// Runs bench.dbf twice. With the checkbox off the run fails at the duplicate key. With it on every
// record is kept and a warning is logged. The choice is saved in the settings file.
void TMainFormTest::duplicateKeysChoiceIsUsedAndSaved() {
  // bench.dbf's record 6 repeats the key 2 of its unique tag ID.
  samples::WriteBenchDbf(data_ / "bench.dbf", 10);
  // Overwrites one field of a record so that it carries an existing key value, as the comment
  // above describes.
  gavrix::test::PatchDbfRecord(data_ / "bench.dbf", 5, 1, "         2");
  form_ = Start();
  QVERIFY(Child<TFolderPicker>("SourceDirectoryListBox")->SetDirectory(QString::fromStdString(data_.string())));
  QVERIFY(Child<TFolderPicker>("DestDirectoryListBox")->SetDirectory(QString::fromStdString(dest_.string())));
  SelectTable(QStringLiteral("bench.dbf"));
  auto* keep = Child<QCheckBox>("KeepDuplicateKeysCheckBox");
  QCOMPARE(keep->parentWidget()->objectName(), QStringLiteral("TableOptionsGroupBox"));
  // Opens the destination bench table, returns its record count and closes it again so the next
  // run can replace it.
  auto count = [&] {
    TGavrixTable check;
    check.SetDatabaseName(dest_.string());
    check.SetTableName("bench");
    check.Open();
    const auto n = check.RecordCount();
    check.Close();
    return n;
  };

  // Off: the run stops at the duplicate.
  QTest::mouseClick(Child<QPushButton>("BeginButton"), Qt::LeftButton);
  QCOMPARE(dialogs_.errors,
           QStringList{"Gavrix Engine Error # 9729 Duplicate key found in the index 'ID' of the table 'bench'"});
  // Five records arrived before the run stopped at the repeated key.
  QCOMPARE(count(), 5);

  // On: every record, the index non-unique, one warning.
  keep->setChecked(true);
  dialogs_.errors.clear();
  // One scripted "yes", for a question the second run may ask, such as overwriting the bench table
  // the failed run left behind.
  dialogs_.answers = {true};
  QTest::mouseClick(Child<QPushButton>("BeginButton"), Qt::LeftButton);
  QCOMPARE(dialogs_.errors, QStringList());
  QCOMPARE(dialogs_.infos, QStringList{"Transfer completed"});
  QVERIFY(Items("StatusListBox").contains(
      QStringLiteral("Warning: Unique index ID of table bench.dbf: the source data holds duplicate keys (first: "
                     "\"2\"); the index is created non-unique and every record is kept...")));
  QCOMPARE(count(), 10);

  // Kept in the settings file and read back.
  form_.reset();
  // Keep Duplicate Keys is written as 1 when the form exits.
  QCOMPARE(platform::TIniFile(SettingsFile()).ReadInteger("Transfer Info", "Keep Duplicate Keys", -1), 1);
  form_ = Start();
  QVERIFY(Child<QCheckBox>("KeepDuplicateKeysCheckBox")->isChecked());
}

// Transfers orders.db through the window and checks the status log and the idle state afterwards.
// It saves screenshots, then runs again to check the overwrite question and the busy state shown
// while that question is open.
void TMainFormTest::wholeTransferThroughTheWindow() {
  form_ = Start();
  QVERIFY(Child<TFolderPicker>("SourceDirectoryListBox")->SetDirectory(QString::fromStdString(data_.string())));
  QVERIFY(Child<TFolderPicker>("DestDirectoryListBox")->SetDirectory(QString::fromStdString(dest_.string())));
  Child<QLineEdit>("UserMajorVersionEdit")->setText(QStringLiteral("2"));
  SelectTable(QStringLiteral("orders.db"));
  Child<QTabWidget>("MainPageControl")->setCurrentIndex(2);
  QTest::mouseClick(Child<QPushButton>("BeginButton"), Qt::LeftButton);

  QCOMPARE(dialogs_.errors, QStringList());
  QCOMPARE(dialogs_.infos, QStringList{"Transfer completed"});
  QCOMPARE(Items("StatusListBox"), (QStringList{"Beginning transfer of table orders.db...",
                                                "Transfer completed for table orders.db, 40 records transferred..."}));
  QVERIFY(Child<QLabel>("StatusText")->text().isEmpty());
  QVERIFY(!Child<QProgressBar>("ProgressBar")->isVisible());
  QVERIFY(form_->centralWidget()->isEnabled());
  QVERIFY(QApplication::overrideCursor() == nullptr);

  // Pictures for a person to look at: the transfer page after the run, then the other pages.
  auto* pages = Child<QTabWidget>("MainPageControl");
  // QTRY_VERIFY waits until each folder tree shows its folder, so the screenshots are complete.
  QTRY_VERIFY(Child<TFolderPicker>("SourceDirectoryListBox")->TreeShowsDirectory());
  QTRY_VERIFY(Child<TFolderPicker>("DestDirectoryListBox")->TreeShowsDirectory());
  // The transfer page is shot first, then the other two pages. The loop then returns to page 2 so
  // the second run starts where the first did.
  for (int page : {2, 0, 1}) {
    pages->setCurrentIndex(page);
    const QString shot = QStringLiteral(GAVRIX_GUI_SCREENSHOT_DIR "/main_form_after_transfer_%1.png")
                             .arg(pages->currentWidget()->objectName());
    QVERIFY(form_->grab().save(shot));
    qInfo("screenshot: %s", qPrintable(shot));
  }
  pages->setCurrentIndex(2);

  {
    // The destination orders table holds all 40 source records.
    TGavrixTable check;
    check.SetDatabaseName(dest_.string());
    check.SetTableName("orders");
    check.Open();
    QCOMPARE(check.RecordCount(), 40);
    check.Close();
  }

  // Again: the overwrite question comes while the window is busy.
  bool busy_during_question = false;
  // Runs when the form asks its question. It records whether the window is busy at that moment:
  // central widget disabled, wait cursor set, progress bar visible and the transfer status text
  // shown. It captures by reference and is read after the click returns.
  dialogs_.on_question = [&] {
    busy_during_question = !form_->centralWidget()->isEnabled() && QApplication::overrideCursor() &&
                           QApplication::overrideCursor()->shape() == Qt::WaitCursor &&
                           Child<QProgressBar>("ProgressBar")->isVisibleTo(form_.get()) &&
                           Child<QLabel>("StatusText")->text() == QStringLiteral(" Transferring table orders.db...");
  };
  dialogs_.answers = {true};
  QTest::mouseClick(Child<QPushButton>("BeginButton"), Qt::LeftButton);
  // The question and the log name the table by folder and name, without a file extension.
  const QString where = QString::fromStdString(dest_.string()) + QStringLiteral("/orders");
  QCOMPARE(dialogs_.questions,
           QStringList{"The " + where + " table already exists. Would you like to overwrite the existing table ?"});
  QVERIFY(busy_during_question);
  // mid(2) skips the two lines from the first run, since the log keeps its earlier lines across
  // runs.
  QCOMPARE(Items("StatusListBox").mid(2),
           (QStringList{"Beginning transfer of table orders.db...", "Existing table " + where + " deleted...",
                        "Transfer completed for table orders.db, 40 records transferred..."}));
  QVERIFY(form_->centralWidget()->isEnabled());
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

// With no connector set (cleanup resets it), choosing the remote destination falls back to the
// folder option. No error dialog appears, the session stays inactive and the cursor is restored.
void TMainFormTest::remoteDestinationFallsBackWhenNoServerListens() {
  form_ = Start();
  auto* remote = Child<QRadioButton>("UseDestDatabaseRadioButton");
  QCOMPARE(remote->text(), QStringLiteral("Use Remote Database for Destination"));
  remote->click();
  QVERIFY(Child<QRadioButton>("UseDestDirRadioButton")->isChecked());
  QVERIFY(!remote->isChecked());
  QVERIFY(Child<TFolderPicker>("DestDirectoryListBox")->isEnabled());
  QVERIFY(!Child<QListWidget>("DestDatabaseListBox")->isEnabled());
  QVERIFY(!form_->RemoteSession().Active());
  QVERIFY(dialogs_.errors.isEmpty());
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

// Saving the log asks the dialogs for a file name with this title, filter, extension and the
// program folder. It writes each status line on its own line. An empty answer means the dialog was
// cancelled and no file is written.
void TMainFormTest::saveLogWritesEveryStatusLine() {
  form_ = Start();
  form_->StatusLog().Add("first line");
  form_->StatusLog().Add("second line");
  QCOMPARE(Items("StatusListBox"), (QStringList{"first line", "second line"}));
  const fs::path file = dest_ / "log.TXT";
  dialogs_.save_file = QString::fromStdString(file.string());
  QTest::mouseClick(Child<QPushButton>("SaveLogButton"), Qt::LeftButton);
  QCOMPARE(dialogs_.save_requests.size(), 1);
  const TSaveFileRequest& request = dialogs_.save_requests.first();
  QCOMPARE(request.Title, QStringLiteral("Enter a name for the text file"));
  QCOMPARE(request.Filter, QStringLiteral("Text Files|*.TXT"));
  QCOMPARE(request.DefaultExt, QStringLiteral("TXT"));
  QCOMPARE(request.Directory, QString::fromStdString(program_.string()));
  std::ifstream in(file);
  std::string a, b;
  std::getline(in, a);
  std::getline(in, b);
  QCOMPARE(a, std::string("first line"));
  QCOMPARE(b, std::string("second line"));

  dialogs_.save_file.clear();  // cancelled: nothing written
  fs::remove(file);
  QTest::mouseClick(Child<QPushButton>("SaveLogButton"), Qt::LeftButton);
  QVERIFY(!fs::exists(file));
}

// Each listed control carries a numeric help context, a non-empty What's This text and a custom
// context menu policy. Contents asks for help context 0, About is shown once, and Exit hides the
// window.
void TMainFormTest::commandsAndWhatsThis() {
  form_ = Start();
  struct Tagged {
    const char* name;
    int context;
  };
  const Tagged tagged[] = {
      {"StatusBar", 7},         {"ProgressBar", 7},        {"UseSourceAliasRadioButton", 17},
      {"UseSourceDirRadioButton", 17}, {"SourceAliasListBox", 16}, {"SourceAliasGroupBox", 16},
      {"SourceDirectoryListBox", 1}, {"FilesListBox", 2},   {"FilesGroupBox", 2},
      {"DestDirectoryListBox", 3}, {"LocaleLabel", 127},     {"UserMajorVersionEdit", 13},
      {"UserMinorVersionEdit", 14}, {"LocaleComboBox", 11},   {"TransliterateCheckBox", 15},
      {"UseDestDirRadioButton", 30}, {"UseDestDatabaseRadioButton", 30}, {"DestDatabaseListBox", 31},
      {"DestDatabaseGroupBox", 31}, {"BeginButton", 4},      {"StatusListBox", 32},
      {"SaveLogButton", 33},
  };
  for (const Tagged& t : tagged) {
    QWidget* control = Child<QWidget>(t.name);
    QCOMPARE(HelpContext(control), t.context);
    QVERIFY2(!control->whatsThis().isEmpty(), t.name);
    QCOMPARE(control->contextMenuPolicy(), Qt::CustomContextMenu);
  }
  QCOMPARE(Child<QRadioButton>("UseSourceAliasRadioButton")->text(), QStringLiteral("Use Alias for Source"));
  QCOMPARE(Child<QRadioButton>("UseSourceDirRadioButton")->text(), QStringLiteral("Use Directory for Source"));
  QCOMPARE(Child<QRadioButton>("UseDestDirRadioButton")->text(), QStringLiteral("Use Directory for Destination"));
  QCOMPARE(Child<QPushButton>("SaveLogButton")->text(), QStringLiteral("Save Log..."));

  Child<QAction>("ContentsItem")->trigger();
  Child<QAction>("AboutItem")->trigger();
  QCOMPARE(dialogs_.help_contexts, QList<int>{0});
  QCOMPARE(dialogs_.about_shown, 1);
  QCOMPARE(Child<QAction>("OptionsItem")->text(), QStringLiteral("O&ptions..."));
  QCOMPARE(Child<QAction>("ExitItem")->text(), QStringLiteral("E&xit"));
  Child<QAction>("ExitItem")->trigger();
  QVERIFY(!form_->isVisible());
}

}  // namespace gavrix::gui::test

QTEST_MAIN(gavrix::gui::test::TMainFormTest)
#include "main_form_test.moc"
