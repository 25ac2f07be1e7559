/*
 * Serves the program's help from the bundled topics page. That page is parsed once into sections
 * keyed by context number, which give both the What's This texts of the controls and the anchors
 * THelpWindow opens. A number with no section leads to the contents page in the window and to
 * empty text for What's This. THelpWindow is a dialog shown without blocking, holding a browser
 * with Contents and Close buttons.
 */
#include "app/gui/help_window.h"

#include <QFile>
#include <QHash>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWhatsThis>

namespace gavrix::gui {
namespace {

// Every section of the topics page, by context number. A section reads
//   <div class="topic" id="context-N"> ... </div>
// with no nested div.
const QHash<int, QString>& Sections() {
  // Parsed only on first use and kept for the rest of the run. If the resource cannot be opened,
  // the map stays empty and every lookup falls back.
  static const QHash<int, QString> sections = [] {
    QHash<int, QString> map;
    QFile file(QStringLiteral(":/help/topics.html"));
    if (!file.open(QIODevice::ReadOnly)) return map;
    const QString page = QString::fromUtf8(file.readAll());
    const QString marker = QStringLiteral("<div class=\"topic\" id=\"context-");
    // Each search restarts one character after the previous marker, so the sections are found in
    // page order.
    for (qsizetype at = page.indexOf(marker); at >= 0; at = page.indexOf(marker, at + 1)) {
      qsizetype number_start = at + marker.size();
      qsizetype quote = page.indexOf(QLatin1Char('"'), number_start);
      qsizetype body = page.indexOf(QLatin1Char('>'), quote);
      qsizetype end = page.indexOf(QStringLiteral("</div>"), body);
      bool ok = false;
      // For id="context-12", the text between the marker and the closing quote is "12". An id that
      // is not a number skips that section.
      int context = page.mid(number_start, quote - number_start).toInt(&ok);
      if (!ok || quote < 0 || body < 0 || end < 0) continue;
      // The body runs from after the ">" of the opening tag to the first "</div>", which is why a
      // section must not hold a nested div. When a number repeats, the later section replaces the
      // earlier one.
      map.insert(context, page.mid(body + 1, end - body - 1).trimmed());
    }
    return map;
  }();
  return sections;
}

}  // namespace

QUrl HelpContextUrl(int context) {
  // Numbers with no section open the contents page rather than an anchor that does not exist.
  if (context == 0 || !Sections().contains(context)) return QUrl(QString::fromLatin1(kHelpContentsUrl));
  return QUrl(QStringLiteral("qrc:/help/topics.html#context-%1").arg(context));
}

QString HelpContextText(int context) { return Sections().value(context); }

void SetHelpContext(QWidget* control, int context) {
  control->setProperty("helpContext", context);
  // The What's This text is looked up at the moment the context is set.
  control->setWhatsThis(HelpContextText(context));
}

int HelpContext(const QWidget* control) { return control->property("helpContext").toInt(); }

void AddWhatsThisMenu(QWidget* control) {
  control->setContextMenuPolicy(Qt::CustomContextMenu);
  // The connection belongs to the control, so the lambda goes away with the control. Each request
  // builds a new menu holding only the one item.
  QObject::connect(control, &QWidget::customContextMenuRequested, control, [control](const QPoint& at) {
    QMenu menu(control);
    QAction* whats_this = menu.addAction(QStringLiteral("What's This ?"));
    whats_this->setObjectName(QStringLiteral("WhatsThisItem"));
    const QPoint global = control->mapToGlobal(at);
    if (menu.exec(global) == whats_this) QWhatsThis::showText(global, HelpContextText(HelpContext(control)), control);
  });
}

THelpWindow::THelpWindow(QWidget* parent) : QDialog(parent), browser_(new QTextBrowser(this)) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("Gavrix Transfer Help"));
  browser_->setObjectName(QStringLiteral("HelpBrowser"));
  // Links are followed inside the browser instead of being handed to the desktop.
  browser_->setOpenExternalLinks(false);
  auto* contents = new QPushButton(QStringLiteral("&Contents"), this);
  contents->setObjectName(QStringLiteral("HelpContentsButton"));
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setObjectName(QStringLiteral("HelpCloseButton"));
  connect(contents, &QPushButton::clicked, this, [this] { ShowContext(0); });
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(contents);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(browser_);
  layout->addLayout(buttons);
  resize(640, 520);
}

void THelpWindow::ShowContext(int context) {
  // Loads the page, then shows the window, brings it to the front and activates it, whether it was
  // hidden or already open.
  browser_->setSource(HelpContextUrl(context));
  show();
  raise();
  activateWindow();
}

}  // namespace gavrix::gui
