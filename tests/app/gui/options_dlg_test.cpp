// The options dialog on its own under the offscreen platform: its OK checks
// in order, the pinging rule, and the record it is filled from and hands back.
#include "app/gui/options_dlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QtTest>

#include "app/gui/help_window.h"
#include "tests/app/gui/scripted_dialogs.h"

namespace gavrix::gui::test {

// QtTest fixture for the options dialog. Each test builds its own dialog over a fresh
// TScriptedDialogs, so nothing is shared between slots.
class TOptionsDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void okChecksInOrder_data();
  void okChecksInOrder();
  void cancelIsNeverChecked();
  void pingingRule();
  void filledFromAndHandedBackAsARecord();
  void controlsCaptionsAndHelpContexts();

 private:
  // Static, taking the dialog, because the dialog is a local in each test. A missing name aborts
  // the whole run through qFatal.
  template <typename T>
  static T* Child(QWidget& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
    if (!widget) qFatal("no control %s", name);
    return widget;
  }
};

// The error column holds the single message expected when OK is pressed; empty means OK accepts.
// Either a host name or an address is enough, and so is either a port or a service. The port range
// is 0 to 65535, ping interval 30 to 65535 and timeout 60 to 65535.
void TOptionsDlgTest::okChecksInOrder_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("service");
  QTest::addColumn<QString>("interval");
  QTest::addColumn<QString>("timeout");
  QTest::addColumn<QString>("error");  // empty: OK closes the dialog
  const QString host = QStringLiteral("You must specify a host name or IP address for a remote connection");
  const QString port = QStringLiteral("You must specify a port or service for a remote connection");
  const QString range = QStringLiteral("The port must be between 0 and 65535");
  const QString ping = QStringLiteral("The ping interval must be between 30 and 65535");
  const QString timeout = QStringLiteral("The timeout must be between 60 and 65535");
  QTest::newRow("defaults") << "127.0.0.1" << "" << "12005" << "" << "60" << "300" << "";
  QTest::newRow("host only") << "" << "server" << "12005" << "" << "60" << "300" << "";
  QTest::newRow("no host, no address") << "" << "" << "12005" << "" << "60" << "300" << host;
  QTest::newRow("no port, no service") << "1.2.3.4" << "" << "" << "" << "60" << "300" << port;
  QTest::newRow("service without port") << "1.2.3.4" << "" << "" << "gavrix" << "60" << "300" << "";
  QTest::newRow("port 0") << "1.2.3.4" << "" << "0" << "" << "60" << "300" << "";
  QTest::newRow("port 65535") << "1.2.3.4" << "" << "65535" << "" << "60" << "300" << "";
  QTest::newRow("port 65536") << "1.2.3.4" << "" << "65536" << "" << "60" << "300" << range;
  QTest::newRow("port -1 pasted") << "1.2.3.4" << "" << "-1" << "" << "60" << "300" << range;
  QTest::newRow("port not a number") << "1.2.3.4" << "" << "12a" << "" << "60" << "300"
                                     << "'12a' is not a valid integer value";
  QTest::newRow("ping interval 10") << "1.2.3.4" << "" << "1" << "" << "10" << "300" << ping;
  QTest::newRow("ping interval 29") << "1.2.3.4" << "" << "1" << "" << "29" << "300" << ping;
  QTest::newRow("ping interval 30") << "1.2.3.4" << "" << "1" << "" << "30" << "300" << "";
  QTest::newRow("ping interval 65536") << "1.2.3.4" << "" << "1" << "" << "65536" << "300" << ping;
  QTest::newRow("timeout 59") << "1.2.3.4" << "" << "1" << "" << "60" << "59" << timeout;
  QTest::newRow("timeout 60") << "1.2.3.4" << "" << "1" << "" << "60" << "60" << "";
  QTest::newRow("timeout empty") << "1.2.3.4" << "" << "1" << "" << "60" << ""
                                 << "'' is not a valid integer value";
  // The first failing check speaks.
  QTest::newRow("everything wrong") << "" << "" << "" << "" << "1" << "1" << host;
  QTest::newRow("port before ping") << "h" << "" << "70000" << "" << "1" << "1" << range;
  QTest::newRow("ping before timeout") << "h" << "" << "1" << "" << "1" << "1" << ping;
}

void TOptionsDlgTest::okChecksInOrder() {
  QFETCH(QString, address);
  QFETCH(QString, host);
  QFETCH(QString, port);
  QFETCH(QString, service);
  QFETCH(QString, interval);
  QFETCH(QString, timeout);
  QFETCH(QString, error);
  // Starts from default settings and sets every field with setText, which bypasses the digit
  // filters. Minus signs, letters and empty text therefore reach the OK checks.
  TScriptedDialogs dialogs;
  TOptionsDlg dialog(dialogs);
  dialog.SetSettings(app::TTransferSettings());
  dialog.show();
  Child<QLineEdit>(dialog, "IPAddressEdit")->setText(address);
  Child<QLineEdit>(dialog, "HostNameEdit")->setText(host);
  Child<QLineEdit>(dialog, "PortEdit")->setText(port);
  Child<QLineEdit>(dialog, "ServiceEdit")->setText(service);
  Child<QLineEdit>(dialog, "PingIntervalEdit")->setText(interval);
  Child<QLineEdit>(dialog, "TimeoutEdit")->setText(timeout);
  // Pinging stays off in every row, yet the ping interval is still checked, as the ping rows show.
  QVERIFY(!Child<QCheckBox>(dialog, "EnablePingingCheckBox")->isChecked());  // checked all the same
  QTest::mouseClick(Child<QPushButton>(dialog, "OKButton"), Qt::LeftButton);
  if (error.isEmpty()) {
    QVERIFY(dialogs.errors.isEmpty());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  } else {
    QCOMPARE(dialogs.errors, QStringList{error});
    QVERIFY(dialog.isVisible());
  }
}

// Cancel closes the dialog as Rejected without checking anything, even though the empty address
// and interval of 1 would fail the OK checks.
void TOptionsDlgTest::cancelIsNeverChecked() {
  TScriptedDialogs dialogs;
  TOptionsDlg dialog(dialogs);
  app::TTransferSettings bad;
  bad.RemoteAddress.clear();
  bad.RemotePingInterval = 1;
  dialog.SetSettings(bad);
  dialog.show();
  QTest::mouseClick(Child<QPushButton>(dialog, "CancelButton"), Qt::LeftButton);
  QVERIFY(dialogs.errors.isEmpty());
  QVERIFY(!dialog.isVisible());
  QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// With pinging off the interval field is read-only, leaves the tab order and takes the button
// colour as its background; on reverses all three. Showing applies this rule and also selects
// RemoteSheet and focuses IPAddressEdit.
void TOptionsDlgTest::pingingRule() {
  TScriptedDialogs dialogs;
  TOptionsDlg dialog(dialogs);
  dialog.SetSettings(app::TTransferSettings());  // pinging off
  auto* interval = Child<QLineEdit>(dialog, "PingIntervalEdit");
  auto* pinging = Child<QCheckBox>(dialog, "EnablePingingCheckBox");
  // Index -1 before showing proves that showing selects the Remote page itself.
  Child<QTabWidget>(dialog, "OptionsPageControl")->setCurrentIndex(-1);
  dialog.show();  // the rule runs on showing
  QCOMPARE(Child<QTabWidget>(dialog, "OptionsPageControl")->currentWidget()->objectName(),
           QStringLiteral("RemoteSheet"));
  QCOMPARE(dialog.focusWidget(), Child<QWidget>(dialog, "IPAddressEdit"));
  const QColor window = dialog.palette().color(QPalette::Base);
  const QColor button_face = dialog.palette().color(QPalette::Button);
  // The two colours must differ, or the background checks below could not tell on from off.
  QVERIFY(window != button_face);
  // Off, on, off tests the rule in both directions, starting from the off state that showing has
  // already set.
  for (bool on : {false, true, false}) {
    if (on != pinging->isChecked()) pinging->click();
    QCOMPARE(pinging->isChecked(), on);
    QCOMPARE(interval->isReadOnly(), !on);
    QCOMPARE(bool(interval->focusPolicy() & Qt::TabFocus), on);
    QCOMPARE(interval->palette().color(QPalette::Base), on ? window : button_face);
  }
  // Shown again with pinging on: the rule runs again.
  dialog.hide();
  app::TTransferSettings on;
  on.RemotePinging = true;
  dialog.SetSettings(on);
  dialog.show();
  // SetSettings with pinging on, then showing again, makes the interval editable without a click.
  QVERIFY(!interval->isReadOnly());

  // Port, ping interval and timeout take digits only as typed keys.
  for (const char* name : {"PortEdit", "PingIntervalEdit", "TimeoutEdit"}) {
    auto* edit = Child<QLineEdit>(dialog, name);
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("4a-5 6."));
    QCOMPARE(edit->text(), QStringLiteral("456"));
  }
  QTest::keyClicks(Child<QLineEdit>(dialog, "ServiceEdit"), QStringLiteral("gavrix-db"));
  QCOMPARE(Child<QLineEdit>(dialog, "ServiceEdit")->text(), QStringLiteral("gavrix-db"));
}

// SetSettings fills the controls from a record. Settings(base) returns base with the dialog's
// remote fields written over it. Passing a base that carries record's SourceAlias makes the result
// equal to record when every remote value round-trips.
void TOptionsDlgTest::filledFromAndHandedBackAsARecord() {
  TScriptedDialogs dialogs;
  TOptionsDlg dialog(dialogs);
  app::TTransferSettings record;
  record.SourceAlias = "kept";
  record.RemoteHost = "db.example";
  record.RemoteAddress = "10.0.0.7";
  record.RemotePort = 4000;
  record.RemoteService = "gavrix";
  record.RemoteCompression = 7;
  record.RemoteTracing = true;
  record.RemotePinging = true;
  record.RemotePingInterval = 45;
  record.RemoteTimeout = 90;
  dialog.SetSettings(record);
  QCOMPARE(Child<QLineEdit>(dialog, "PortEdit")->text(), QStringLiteral("4000"));
  QCOMPARE(Child<QSlider>(dialog, "CompressionTrackBar")->value(), 7);
  QCOMPARE(dialog.Settings(app::TTransferSettings{.SourceAlias = "kept"}), record);

  Child<QSlider>(dialog, "CompressionTrackBar")->setValue(0);
  Child<QLineEdit>(dialog, "PortEdit")->setText(QStringLiteral("65535"));
  Child<QLineEdit>(dialog, "HostNameEdit")->clear();
  // After editing, compression 0, port 65535 at the top of the range and an empty host come back.
  // The untouched timeout stays 90.
  const app::TTransferSettings changed = dialog.Settings(record);
  QCOMPARE(changed.RemoteCompression, std::uint8_t(0));
  QCOMPARE(changed.RemotePort, std::uint16_t(65535));
  QCOMPARE(changed.RemoteHost, std::string());
  QCOMPARE(changed.RemoteTimeout, std::uint16_t(90));
}

// For each control, checks its help context, What's This text, context menu policy and caption.
// The caption is the button's own text, or the text of a label whose buddy is the control; a buddy
// label wins. It also checks the slider's fixed 0 to 9 range and that the trace log button calls
// OnViewTraceLog once per click.
void TOptionsDlgTest::controlsCaptionsAndHelpContexts() {
  TScriptedDialogs dialogs;
  TOptionsDlg dialog(dialogs);
  struct Control {
    const char* name;
    int context;
    const char* caption;  // the control's own text or its label's
  };
  const Control controls[] = {
      {"IPAddressEdit", 215, "IP Address"},     {"HostNameEdit", 97, "Host Name"},
      {"PortEdit", 216, "Port"},                {"ServiceEdit", 217, "Service"},
      {"TimeoutEdit", 36, "Timeout"},           {"EnablePingingCheckBox", 37, "Enable Pinging"},
      {"PingIntervalEdit", 38, "Ping Interval"}, {"CompressionTrackBar", 96, "Compression"},
      {"EnableTracingCheckbox", 212, "Enable Tracing"}, {"ViewTraceLogButton", 213, "View Trace Log..."},
      {"OKButton", 104, "&OK"},                 {"CancelButton", 105, "&Cancel"},
  };
  for (const Control& c : controls) {
    QWidget* control = Child<QWidget>(dialog, c.name);
    QCOMPARE(HelpContext(control), c.context);
    QVERIFY2(!control->whatsThis().isEmpty(), c.name);
    QCOMPARE(control->contextMenuPolicy(), Qt::CustomContextMenu);
    QString caption;
    // QAbstractButton covers the check boxes and push buttons here. Edits and the slider get their
    // caption only from a buddy label.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) caption = button->text();
    for (QLabel* label : dialog.findChildren<QLabel*>())
      if (label->buddy() == control) caption = label->text();
    QCOMPARE(caption, QString::fromLatin1(c.caption));
  }
  QStringList marks;
  for (const char* name : {"CompressionNoneLabel", "CompressionDefaultLabel", "CompressionMaxLabel"})
    marks << Child<QLabel>(dialog, name)->text();
  QCOMPARE(marks, (QStringList{"None", "Default", "Max"}));
  QCOMPARE(Child<QLabel>(dialog, "TimeoutSecsLabel")->text(), QStringLiteral("secs"));
  QCOMPARE(Child<QLabel>(dialog, "PingIntervalSecsLabel")->text(), QStringLiteral("secs"));
  auto* slider = Child<QSlider>(dialog, "CompressionTrackBar");
  QCOMPARE(slider->minimum(), 0);
  QCOMPARE(slider->maximum(), 9);
  QCOMPARE(slider->pageStep(), 1);
  QCOMPARE(Child<QTabWidget>(dialog, "OptionsPageControl")->tabText(0), QStringLiteral("Remote"));
  QVERIFY(Child<QPushButton>(dialog, "OKButton")->isDefault());

  int views = 0;
  dialog.OnViewTraceLog = [&] { ++views; };
  QTest::mouseClick(Child<QPushButton>(dialog, "ViewTraceLogButton"), Qt::LeftButton);
  QCOMPARE(views, 1);
}

}  // namespace gavrix::gui::test

QTEST_MAIN(gavrix::gui::test::TOptionsDlgTest)
#include "options_dlg_test.moc"
