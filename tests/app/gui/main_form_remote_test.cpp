// The main window against a real Gavrix server in this process: the remote
// destination with its login, the options that reset the connection, the
// trace file and its dialog. Dialogs are played by TScriptedDialogs.
#include "app/gui/main_form.h"

#include <QCheckBox>
#include <QFont>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "app/core/text_lines.h"
#include "app/gui/folder_picker.h"
#include "app/gui/options_dlg.h"
#include "remote/remote_connector.h"
#include "server/server.h"
#include "tests/app/gui/scripted_dialogs.h"

namespace gavrix::gui::test {
namespace fs = std::filesystem;

// init gives each test a fresh temporary tree, a config location and an in-process server, and
// cleanup tears them down. Start must come after any setup that the settings or scripted dialogs
// need, because the form is built inside it.
class TMainFormRemoteTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void remoteDestinationListsTheServersDatabasesAfterLogin();
  void cancelledLoginEndsSilently();
  void connectionChangesAreTakenOnlyWhenAllowed();
  void traceLogIsViewedClearedAndSaved();

 private:
  // Writes the settings file with the server's actual port plus any extra lines, then builds and
  // shows the form.
  void Start(const std::string& extra_settings = {});
  template <typename T>
  static T* Child(QWidget& parent, const char* name) {
    T* widget = parent.findChild<T*>(QString::fromLatin1(name));
    if (!widget) qFatal("no control %s", name);
    return widget;
  }
  // Texts of the destination database list, in display order.
  QStringList Databases();
  // Answers every login with the server's user; runs `options` inside the
  // options dialog (then OK) and `trace_log` inside the trace-log dialog.
  void Script(std::function<void(QDialog&)> options = {}, std::function<void(QDialog&)> trace_log = {});
  void ChooseRemote();
  // Reads the file the form names as its trace file.
  std::vector<std::string> TraceFileLines() { return app::ReadTextLines(form_->TraceFileName()); }
  // A port on which nothing listens.
  static std::int32_t FreePort();

  // Reset last in cleanup, so the form and server are gone before their folders are removed.
  std::unique_ptr<QTemporaryDir> temp_;
  fs::path config_, program_;
  std::unique_ptr<server::TServer> server_;
  TScriptedDialogs dialogs_;
  // The user field's text as each login dialog opened, recorded before the script overwrites it.
  QStringList offered_users_;
  std::unique_ptr<TMainForm> form_;
};

// The question expected when a connection field changes while connected.
const QString kConnectionWarning = QStringLiteral(
    "Changing the remote connection information will reset the connection and require you to login again, are you "
    "sure you want to change this information ?");

// Port 0 lets the server pick a free port, read back later through Port(). A zero failed-login
// pause keeps the tests quick. Each database gets its own folder under root.
server::TServerConfig Config(const fs::path& root) {
  server::TServerConfig config;
  config.Port = 0;
  config.FailedLoginPause = std::chrono::milliseconds(0);
  config.Users = {{"user", "secret"}};
  for (const char* name : {"Work", "Archive"}) {
    fs::create_directories(root / name);
    config.Databases.push_back({name, (root / name).string()});
  }
  return config;
}

// Takes the port a throwaway server was given, then stops that server, so nothing listens on the
// port afterwards.
std::int32_t TMainFormRemoteTest::FreePort() {
  server::TServerConfig config;
  config.Port = 0;
  server::TServer probe(config, [](std::string_view) {});
  probe.Start();
  const std::int32_t port = probe.Port();
  probe.Stop();
  return port;
}

void TMainFormRemoteTest::init() {
  temp_ = std::make_unique<QTemporaryDir>();
  QVERIFY(temp_->isValid());
  const fs::path root = temp_->path().toStdString();
  config_ = root / "config";
  program_ = root / "program";
  fs::create_directories(program_);
  // Sends the form's settings lookup into config_, where Start writes the file.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_.string()));
  // Installs remote session support before any form is built; cleanup clears the connector again.
  remote::InstallRemoteSessions();
  server_ = std::make_unique<server::TServer>(Config(root / "server"), [](std::string_view) {});
  server_->Start();
  // Fresh scripted dialogs and an empty user record, so no answer or record carries over from an
  // earlier test.
  dialogs_ = TScriptedDialogs();
  offered_users_.clear();
}

// The form holds the remote session that talks to the server, so it goes first, then the server,
// then the connector, then the files.
void TMainFormRemoteTest::cleanup() {
  form_.reset();
  server_.reset();
  TGavrixSession::SetRemoteConnector(nullptr);
  temp_.reset();
}

void TMainFormRemoteTest::Start(const std::string& extra_settings) {
  const fs::path settings = config_ / "Gavrix" / "Gavrix Transfer" / "gavrix-transfer.ini";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << "[Transfer Info]\nRemote Port=" << server_->Port() << "\n" << extra_settings;
  form_ = std::make_unique<TMainForm>(dialogs_, TMainFormEnvironment{.ProgramDirectory = program_});
  form_->show();
}

QStringList TMainFormRemoteTest::Databases() {
  QStringList items;
  auto* list = Child<QListWidget>(*form_, "DestDatabaseListBox");
  for (int row = 0; row < list->count(); ++row) items << list->item(row)->text();
  return items;
}

void TMainFormRemoteTest::Script(std::function<void(QDialog&)> options, std::function<void(QDialog&)> trace_log) {
  // Only the login, options and trace-log dialogs are acted on. Options is confirmed with OK after
  // its callback, while the trace-log callback must close its own dialog.
  dialogs_.on_exec = [this, options, trace_log](QDialog& dialog) {
    if (dialog.objectName() == QStringLiteral("LoginDlg")) {
      auto* user = Child<QLineEdit>(dialog, "UserNameEdit");
      offered_users_ << user->text();
      user->setText(QStringLiteral("user"));
      Child<QLineEdit>(dialog, "PasswordEdit")->setText(QStringLiteral("secret"));
      QTest::mouseClick(Child<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    } else if (dialog.objectName() == QStringLiteral("OptionsDlg") && options) {
      options(dialog);
      QTest::mouseClick(Child<QPushButton>(dialog, "OKButton"), Qt::LeftButton);
    } else if (dialog.objectName() == QStringLiteral("TraceLogDlg") && trace_log) {
      trace_log(dialog);
    }
  };
}

void TMainFormRemoteTest::ChooseRemote() {
  // Clicking the directory radio first makes the database click a real change, so each call goes
  // through the switch to remote even if that button was already checked.
  Child<QRadioButton>(*form_, "UseDestDirRadioButton")->click();
  Child<QRadioButton>(*form_, "UseDestDatabaseRadioButton")->click();
}

// Tracing is switched on through the settings file, so the login must write the trace file. The
// first login is offered an empty user name.
void TMainFormRemoteTest::remoteDestinationListsTheServersDatabasesAfterLogin() {
  Start("Remote Tracing=1\n");
  Script();
  ChooseRemote();
  QCOMPARE(dialogs_.executed, QStringList{"LoginDlg"});
  QCOMPARE(offered_users_, QStringList{""});
  QVERIFY(form_->RemoteSession().Active());
  QVERIFY(Child<QRadioButton>(*form_, "UseDestDatabaseRadioButton")->isChecked());
  QStringList databases = Databases();
  databases.sort();
  QCOMPARE(databases, (QStringList{"Archive", "Work"}));
  QCOMPARE(Child<QListWidget>(*form_, "DestDatabaseListBox")->selectedItems().size(), 1);
  QVERIFY(!Child<TFolderPicker>(*form_, "DestDirectoryListBox")->isEnabled());
  QVERIFY(dialogs_.errors.isEmpty());

  // Every request and reply made a line in the trace file.
  const std::vector<std::string> lines = TraceFileLines();
  QVERIFY(lines.size() >= 4);
  int requests = 0, replies = 0;
  bool login_request = false;
  for (const std::string& line : lines) {
    // Blanks at 24 and 35 frame the 10-character event column. The size check below then fixes the
    // remaining columns.
    QVERIFY2(line.size() >= 52 && line[24] == ' ' && line[35] == ' ', line.c_str());
    const std::string event = line.substr(25, 10);
    const bool exchange = event == "Request   " || event == "Reply     ";
    QVERIFY2(exchange || event == "Connect   " || event == "Disconnect", line.c_str());
    // Time stamp 24, event 10, duration 16, name 30, size 16, single blanks between.
    QCOMPARE(line.size(), exchange ? 100u : 52u);
    requests += event == "Request   ";
    replies += event == "Reply     ";
    // The name column starts at 53: event 25 to 34, blank 35, duration 36 to 51, blank 52. Name
    // then runs 53 to 82, blank 83, and size 84 to 99 gives 100 characters; connect lines end
    // after the duration at 52.
    if (event == "Request   " && line.find("REQUEST_LOGIN ") == 53) login_request = true;
  }
  QVERIFY(login_request);
  QVERIFY(requests >= 2);
  // Each request got its reply, so the two counts match.
  QCOMPARE(replies, requests);

  // Connected once: choosing the remote destination again asks nothing.
  ChooseRemote();
  // Still one dialog: the live session was reused without a new login.
  QCOMPARE(dialogs_.executed.size(), 1);
  QCOMPARE(Databases().size(), 2);
}

// Cancelling the login leaves the session inactive with no error dialog. The database radio stays
// checked, the list stays enabled but empty, and Begin stays disabled.
void TMainFormRemoteTest::cancelledLoginEndsSilently() {
  Start();
  dialogs_.on_exec = [](QDialog& dialog) {
    QCOMPARE(dialog.objectName(), QStringLiteral("LoginDlg"));
    QTest::mouseClick(Child<QPushButton>(dialog, "CancelBtn"), Qt::LeftButton);
  };
  ChooseRemote();
  QCOMPARE(dialogs_.executed, QStringList{"LoginDlg"});
  QVERIFY(dialogs_.errors.isEmpty());
  QVERIFY(!form_->RemoteSession().Active());
  QVERIFY(Child<QRadioButton>(*form_, "UseDestDatabaseRadioButton")->isChecked());
  QVERIFY(Child<QListWidget>(*form_, "DestDatabaseListBox")->isEnabled());
  QVERIFY(Databases().isEmpty());
  QVERIFY(!Child<QPushButton>(*form_, "BeginButton")->isEnabled());
}

// Walks the rules for changing connection options. Compression alone applies at once on the live
// connection. A port change while connected asks first: No keeps the port but takes the other
// changes, and Yes resets the connection. While inactive, nothing is asked.
void TMainFormRemoteTest::connectionChangesAreTakenOnlyWhenAllowed() {
  Start();
  Script();
  ChooseRemote();
  QVERIFY(form_->RemoteSession().Active());
  const int port = server_->Port();
  // A port with nothing listening, so the reconnect below cannot succeed.
  const QString new_port = QString::number(FreePort());
  TGavrixSession& session = form_->RemoteSession();

  // Only the compression: no question, taken at once on the live connection.
  Script([](QDialog& d) { Child<QSlider>(d, "CompressionTrackBar")->setValue(5); });
  Child<QAction>(*form_, "OptionsItem")->trigger();
  QVERIFY(dialogs_.questions.isEmpty());
  QVERIFY(session.Active());
  QCOMPARE(session.RemoteCompression(), 5);
  QCOMPARE(form_->TransferSettings().RemoteCompression, 5);
  QCOMPARE(Databases().size(), 2);

  // The port while connected, answered No: the old port stays; the timeout,
  // changed in the same run, is taken.
  Script([&](QDialog& d) {
    Child<QLineEdit>(d, "PortEdit")->setText(new_port);
    Child<QLineEdit>(d, "TimeoutEdit")->setText(QStringLiteral("120"));
  });
  Child<QAction>(*form_, "OptionsItem")->trigger();
  QCOMPARE(dialogs_.questions, QStringList{kConnectionWarning});
  QVERIFY(session.Active());
  QCOMPARE(session.RemotePort(), port);
  QCOMPARE(form_->TransferSettings().RemotePort, port);
  QCOMPARE(session.RemoteTimeout(), 120);
  QCOMPARE(form_->TransferSettings().RemoteTimeout, 120);

  // Answered Yes: the connection is reset and the new port taken.
  dialogs_.answers = {true};
  Child<QAction>(*form_, "OptionsItem")->trigger();
  QCOMPARE(dialogs_.questions.size(), 2);
  QVERIFY(!session.Active());
  QCOMPARE(session.RemotePort(), new_port.toInt());
  QCOMPARE(form_->TransferSettings().RemotePort, new_port.toInt());

  // Nothing listens there: back to the directory, without a word.
  ChooseRemote();
  QVERIFY(Child<QRadioButton>(*form_, "UseDestDirRadioButton")->isChecked());
  QVERIFY(!session.Active());
  QVERIFY(Child<TFolderPicker>(*form_, "DestDirectoryListBox")->isEnabled());
  QVERIFY(dialogs_.errors.isEmpty());

  // Inactive: a changed connection is taken without asking.
  Script([&](QDialog& d) { Child<QLineEdit>(d, "PortEdit")->setText(QString::number(port)); });
  Child<QAction>(*form_, "OptionsItem")->trigger();
  // Still two questions: nothing was asked while inactive.
  QCOMPARE(dialogs_.questions.size(), 2);
  QCOMPARE(session.RemotePort(), port);
  ChooseRemote();
  QVERIFY(session.Active());
  // A second login shows the reset dropped the earlier one. The timeout and compression chosen
  // before the reset survive it.
  QCOMPARE(dialogs_.executed.count(QStringLiteral("LoginDlg")), 2);  // logged in again
  QCOMPARE(session.RemoteTimeout(), 120);
  QCOMPARE(session.RemoteCompression(), 5);
  QVERIFY(dialogs_.errors.isEmpty());
}

// Opens the trace log from the options dialog and checks what it shows while tracing is paused. It
// then saves the log and clears it, declined once and confirmed once. Finally it checks that
// tracing resumes into the emptied file, and also after the dialog throws.
void TMainFormRemoteTest::traceLogIsViewedClearedAndSaved() {
  Start("Remote Tracing=1\n");
  Script();
  ChooseRemote();
  TGavrixSession& session = form_->RemoteSession();
  QVERIFY(session.RemoteTrace());
  const std::vector<std::string> before = TraceFileLines();
  QVERIFY(!before.empty());

  const fs::path saved = program_ / "trace.TXT";
  dialogs_.save_file = QString::fromStdString(saved.string());
  bool viewed = false;
  // Pressing View inside the options dialog opens the trace-log dialog, which the second callback
  // handles. OK on the options dialog follows.
  auto view = [](QDialog& options) {
    QTest::mouseClick(Child<QPushButton>(options, "ViewTraceLogButton"), Qt::LeftButton);
  };
  Script(view, [&](QDialog& d) {
    auto* list = Child<QListWidget>(d, "TraceMessagesListBox");
    QVERIFY(!session.RemoteTrace());  // off while the log is shown
    QCOMPARE(list->count(), int(before.size()));
    QCOMPARE(list->item(0)->text().toStdString(), before.front());
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(list->font().fixedPitch());
    QCOMPARE(list->font().family(), QStringLiteral("Courier New"));
    // The horizontal extent is the width of 512 zero digits, so long lines can be scrolled
    // sideways.
    QCOMPARE(list->property("horizontalExtent").toInt(),
             list->fontMetrics().horizontalAdvance(QString(512, QLatin1Char('0'))));

    QTest::mouseClick(Child<QPushButton>(d, "SaveButton"), Qt::LeftButton);
    QCOMPARE(app::ReadTextLines(saved), before);
    QCOMPARE(dialogs_.save_requests.last().Title, QStringLiteral("Enter a name for the text file"));
    QCOMPARE(dialogs_.save_requests.last().Directory, QString::fromStdString(program_.string()));

    // The declined clear must leave the list and the file unchanged; the confirmed one empties
    // both.
    dialogs_.answers = {false};
    QTest::mouseClick(Child<QPushButton>(d, "ClearTraceLogButton"), Qt::LeftButton);
    QCOMPARE(list->count(), int(before.size()));
    QCOMPARE(TraceFileLines(), before);
    dialogs_.answers = {true};
    QTest::mouseClick(Child<QPushButton>(d, "ClearTraceLogButton"), Qt::LeftButton);
    QCOMPARE(dialogs_.questions,
             QStringList(2, QStringLiteral("Are you sure you want to clear the current trace log messages ?")));
    QCOMPARE(list->count(), 0);
    QCOMPARE(fs::file_size(form_->TraceFileName()), 0u);
    QTest::mouseClick(Child<QPushButton>(d, "CloseBtn"), Qt::LeftButton);
    viewed = true;
  });
  Child<QAction>(*form_, "OptionsItem")->trigger();
  QVERIFY(viewed);
  // The order of dialogs shows the trace-log dialog ran nested inside the options dialog.
  QCOMPARE(dialogs_.executed, (QStringList{"LoginDlg", "OptionsDlg", "TraceLogDlg"}));
  QVERIFY(session.RemoteTrace());

  // Tracing goes on into the emptied file.
  ChooseRemote();
  std::vector<std::string> after = TraceFileLines();
  QVERIFY(!after.empty());
  // The first line is a request, not a connect, because the session stayed connected through the
  // clear.
  QCOMPARE(after.front().substr(25, 10), std::string("Request   "));

  // Whatever happens inside the dialog, tracing and the file come back.
  Script(view, [](QDialog&) { throw std::runtime_error("the dialog failed"); });
  Child<QAction>(*form_, "OptionsItem")->trigger();
  QCOMPARE(dialogs_.errors, QStringList{"the dialog failed"});
  QVERIFY(session.RemoteTrace());
  ChooseRemote();
  // More lines than before show tracing went on writing after the failure.
  QVERIFY(TraceFileLines().size() > after.size());
}

}  // namespace gavrix::gui::test

QTEST_MAIN(gavrix::gui::test::TMainFormRemoteTest)
#include "main_form_remote_test.moc"
