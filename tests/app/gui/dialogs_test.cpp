// The about box, the help pages and the dialog helpers under the offscreen platform.
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextEdit>
#include <QtTest>

#include "app/gui/about_box.h"
#include "app/gui/dialogs.h"
#include "app/gui/help_window.h"

namespace gavrix::gui::test {

class TDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void aboutBoxShowsNameVersionAndNotice();
  void everyHelpContextHasASection();
  void helpWindowOpensAtTheContext();
  void saveDialogFilterAndExtension();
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
  QCOMPARE(HelpContext(close), 9);
  QCOMPARE(HelpContext(box.findChild<QWidget*>(QStringLiteral("VersionGroupBox"))), 10);
  box.show();
  QTest::mouseClick(close, Qt::LeftButton);
  QCOMPARE(box.result(), int(QDialog::Accepted));
}

void TDialogsTest::everyHelpContextHasASection() {
  for (int context : {1, 2, 3, 4, 7, 9, 10, 11, 13, 14, 15, 16, 17, 30, 31, 32, 33, 34, 127}) {
    const QString text = HelpContextText(context);
    QVERIFY2(text.contains(QStringLiteral("<h3>")), qPrintable(QString::number(context)));
    QCOMPARE(HelpContextUrl(context).fragment(), QStringLiteral("context-%1").arg(context));
  }
  QVERIFY(HelpContextText(999).isEmpty());
  QCOMPARE(HelpContextUrl(999).toString(), QString::fromLatin1(kHelpContentsUrl));
}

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
  QCOMPARE(QtFileFilter(QStringLiteral("Text Files|*.TXT")), QStringLiteral("Text Files (*.TXT *.txt)"));
  QCOMPARE(QtFileFilter(QStringLiteral("Text Files|*.TXT|All Files|*")),
           QStringLiteral("Text Files (*.TXT *.txt);;All Files (*)"));
  QCOMPARE(WithDefaultExtension(QStringLiteral("/tmp/log"), QStringLiteral("TXT")), QStringLiteral("/tmp/log.TXT"));
  QCOMPARE(WithDefaultExtension(QStringLiteral("/tmp/log.csv"), QStringLiteral("TXT")),
           QStringLiteral("/tmp/log.csv"));
}

}  // namespace gavrix::gui::test

QTEST_MAIN(gavrix::gui::test::TDialogsTest)
#include "dialogs_test.moc"
