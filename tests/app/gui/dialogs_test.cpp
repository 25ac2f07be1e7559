// The about box, the help pages and the dialog helpers under the offscreen platform.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextEdit>
#include <QtTest>

#include "app/gui/about_box.h"
#include "app/gui/dialogs.h"
#include "app/gui/help_window.h"
#include "app/gui/login_dlg.h"

namespace gavrix::gui::test {

// QTEST_MAIN at the end runs each private slot as its own test function. The moc file included
// after it supplies the meta-object through which the slots are found.
class TDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void aboutBoxShowsNameVersionAndNotice();
  void everyHelpContextHasASection();
  void helpWindowOpensAtTheContext();
  void saveDialogFilterAndExtension();
  void loginDialogHandsBackWhatWasEntered();
};

void TDialogsTest::aboutBoxShowsNameVersionAndNotice() {
  const app::TProgramInfo info = app::ReadVersionInfo();
  QCOMPARE(info.CompanyName, std::string("Gavrix"));
  QCOMPARE(info.ProductName, std::string("Gavrix Transfer"));
  QVERIFY(!info.ProductVersion.empty());
  TAboutBox box(info);
  QCOMPARE(box.findChild<QLabel*>(QStringLiteral("GavrixLabel"))->text(), QStringLiteral("GAVRIX"));
  QCOMPARE(box.findChild<QLabel*>(QStringLiteral("ProductLabel"))->text(), QStringLiteral("Gavrix Transfer"));
  auto* memo = box.findChild<QTextEdit*>(QStringLiteral("VersionMemo"));
  QVERIFY(memo->isReadOnly());
  QCOMPARE(memo->toPlainText().split(QLatin1Char('\n')),
           (QStringList{"", "Version " + QString::fromStdString(info.ProductVersion), "",
                        QString::fromStdString(info.LegalCopyright), "All Rights Reserved.", ""}));
  QCOMPARE(memo->alignment(), Qt::AlignHCenter);
  auto* close = box.findChild<QPushButton*>(QStringLiteral("CloseButton"));
  QCOMPARE(close->text(), QStringLiteral("&Close"));
  // Contexts 9 and 10 are both in the list that everyHelpContextHasASection checks, so these
  // controls lead to real help sections.
  QCOMPARE(HelpContext(close), 9);
  QCOMPARE(HelpContext(box.findChild<QWidget*>(QStringLiteral("VersionGroupBox"))), 10);
  // Each control with a help context has the "What's This ?" pop-up menu.
  for (const char* name : {"VersionGroupBox", "ProgramIcon", "CloseButton"})
    QCOMPARE(box.findChild<QWidget*>(QLatin1String(name))->contextMenuPolicy(), Qt::CustomContextMenu);
  box.show();
  // Close must end the dialog as accepted, not rejected.
  QTest::mouseClick(close, Qt::LeftButton);
  QCOMPARE(box.result(), int(QDialog::Accepted));
}

// Every listed context must give text with an h3 heading and a URL whose fragment is "context-N".
// The failure message names the context. An unknown context such as 999 gives empty text and falls
// back to the contents page URL.
void TDialogsTest::everyHelpContextHasASection() {
  for (int context : {1,   2,   3,   4,   7,   9,   10,  11,  13,  14,  15,  16,  17,  30,  31,  32,  33,  34,
                      35,  36,  37,  38,  96,  97,  104, 105, 121, 122, 123, 127, 212, 213, 215, 216, 217, 227,
                      228, 229}) {
    const QString text = HelpContextText(context);
    QVERIFY2(text.contains(QStringLiteral("<h3>")), qPrintable(QString::number(context)));
    QCOMPARE(HelpContextUrl(context).fragment(), QStringLiteral("context-%1").arg(context));
  }
  QVERIFY(HelpContextText(999).isEmpty());
  QCOMPARE(HelpContextUrl(999).toString(), QString::fromLatin1(kHelpContentsUrl));
}

// ShowContext moves the browser to the context's anchor. Context 0 has no section, so the browser
// shows the contents page instead.
void TDialogsTest::helpWindowOpensAtTheContext() {
  THelpWindow help;
  help.ShowContext(4);
  QCOMPARE(help.Browser()->source().fragment(), QStringLiteral("context-4"));
  QVERIFY(help.Browser()->toPlainText().contains(QStringLiteral("Begin Transfer")));
  help.ShowContext(0);
  QCOMPARE(help.Browser()->source().toString(), QString::fromLatin1(kHelpContentsUrl));
  QVERIFY(help.Browser()->toPlainText().contains(QStringLiteral("Contents")));
}

void TDialogsTest::saveDialogFilterAndExtension() {
  // QtFileFilter turns pipe-separated name and pattern pairs into Qt filter strings, adding the
  // lower-case form of each pattern and joining pairs with ";;". So "*.TXT" becomes "*.TXT *.txt",
  // while "*" stays as it is.
  QCOMPARE(QtFileFilter(QStringLiteral("Text Files|*.TXT")), QStringLiteral("Text Files (*.TXT *.txt)"));
  QCOMPARE(QtFileFilter(QStringLiteral("Text Files|*.TXT|All Files|*")),
           QStringLiteral("Text Files (*.TXT *.txt);;All Files (*)"));
  // The default extension is appended only when the name has none; "/tmp/log.csv" keeps its own.
  QCOMPARE(WithDefaultExtension(QStringLiteral("/tmp/log"), QStringLiteral("TXT")), QStringLiteral("/tmp/log.TXT"));
  QCOMPARE(WithDefaultExtension(QStringLiteral("/tmp/log.csv"), QStringLiteral("TXT")),
           QStringLiteral("/tmp/log.csv"));
}

// Checks labels, help contexts 121 to 123 and the masked password. Then it runs a round trip: the
// offered name is shown, new values are typed and read back after OK, and Cancel gives Rejected.
void TDialogsTest::loginDialogHandsBackWhatWasEntered() {
  TLoginDlg dialog;
  auto* user = dialog.findChild<QLineEdit*>(QStringLiteral("UserNameEdit"));
  auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("PasswordEdit"));
  auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("OKBtn"));
  auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("CancelBtn"));
  auto* group = dialog.findChild<QGroupBox*>(QStringLiteral("LoginGroupBox"));
  QCOMPARE(group->title(), QStringLiteral("Enter Login Information"));
  QCOMPARE((QList<int>{HelpContext(group), HelpContext(ok), HelpContext(cancel)}), (QList<int>{121, 122, 123}));
  QCOMPARE(ok->text(), QStringLiteral("&OK"));
  QCOMPARE(cancel->text(), QStringLiteral("&Cancel"));
  QCOMPARE(password->echoMode(), QLineEdit::Password);
  QVERIFY(password->styleSheet().contains(QStringLiteral("lineedit-password-character: 42")));  // "*"

  // The offered name and password are shown, the name has the focus.
  dialog.SetCredentials(QStringLiteral("guest"), QStringLiteral("old"));
  dialog.show();
  QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(user));
  QCOMPARE(user->text(), QStringLiteral("guest"));
  // Each field is cleared first, because keyClicks adds to the text already there.
  user->clear();
  QTest::keyClicks(user, QStringLiteral("alice"));
  password->clear();
  QTest::keyClicks(password, QStringLiteral("s3cret"));
  QTest::mouseClick(ok, Qt::LeftButton);
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(dialog.UserName(), QStringLiteral("alice"));
  QCOMPARE(dialog.Password(), QStringLiteral("s3cret"));

  // The same dialog is shown again, so Cancel must give Rejected even after an earlier Accepted.
  dialog.show();
  QTest::mouseClick(cancel, Qt::LeftButton);
  QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

}  // namespace gavrix::gui::test

QTEST_MAIN(gavrix::gui::test::TDialogsTest)
#include "dialogs_test.moc"
