/*
 * Builds the About dialog: a fixed-size box holding the program icon, the name in large bold type,
 * the product name, and a read-only memo of version and legal lines, with a Close button centred
 * below it. ProgramIcon gives both the window icon and the 48-pixel picture. When the application
 * has no icon of its own, it paints a rounded square in a fixed colour with a white bold "G". The
 * group, the icon and Close carry help context numbers and a What's This menu. Close accepts the
 * dialog.
 */
#include "app/gui/about_box.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/gui/help_window.h"

namespace gavrix::gui {

QIcon ProgramIcon() {
  // When an application-wide icon is set, it is returned as is and nothing is painted.
  if (!QApplication::windowIcon().isNull()) return QApplication::windowIcon();
  QPixmap pixmap(64, 64);
  // Transparent fill, so the corners outside the rounded square stay see-through.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1f, 0x4e, 0x8c));
  painter.setPen(Qt::NoPen);
  // A 60-pixel square, inset 2 pixels from each side of the 64-pixel canvas, with corners of
  // radius 10.
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(40);
  painter.setFont(font);
  painter.drawText(QRectF(0, 0, 64, 64), Qt::AlignCenter, QStringLiteral("G"));
  return QIcon(pixmap);
}

TAboutBox::TAboutBox(const app::TProgramInfo& info, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  setWindowIcon(ProgramIcon());

  auto* group = new QGroupBox(QStringLiteral("Version Information"), this);
  group->setObjectName(QStringLiteral("VersionGroupBox"));
  SetHelpContext(group, 10);
  auto* icon = new QLabel(group);
  icon->setObjectName(QStringLiteral("ProgramIcon"));
  icon->setPixmap(ProgramIcon().pixmap(48, 48));
  SetHelpContext(icon, 34);
  auto* name = new QLabel(QStringLiteral("GAVRIX"), group);
  name->setObjectName(QStringLiteral("GavrixLabel"));
  QFont big = name->font();
  big.setBold(true);
  // Scales the label's own font by 1.6, keeping its family, so the name stands out above the
  // product line.
  big.setPointSizeF(big.pointSizeF() * 1.6);
  name->setFont(big);
  auto* product = new QLabel(QString::fromStdString(info.ProductName), group);
  product->setObjectName(QStringLiteral("ProductLabel"));

  auto* memo = new QTextEdit(group);
  memo->setObjectName(QStringLiteral("VersionMemo"));
  memo->setReadOnly(true);
  const QStringList lines = {QString(),
                             QStringLiteral("Version ") + QString::fromStdString(info.ProductVersion),
                             QString(),
                             QString::fromStdString(info.LegalCopyright),
                             QStringLiteral("All Rights Reserved."),
                             QString()};
  memo->setPlainText(lines.join(QLatin1Char('\n')));
  // The whole text is selected so that setAlignment centres every paragraph, not only the one
  // under the cursor. Moving to the start then drops the selection again.
  memo->selectAll();
  memo->setAlignment(Qt::AlignHCenter);
  memo->moveCursor(QTextCursor::Start);
  // Seven line spacings, one more than the six lines of text, plus 8 pixels for the frame, so all
  // the lines show without a scroll bar.
  memo->setFixedHeight(memo->fontMetrics().lineSpacing() * 7 + 8);

  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setObjectName(QStringLiteral("CloseButton"));
  close->setDefault(true);
  SetHelpContext(close, 9);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  auto* header = new QHBoxLayout;
  header->addWidget(icon);
  auto* names = new QVBoxLayout;
  names->addWidget(name);
  names->addWidget(product);
  header->addLayout(names, 1);
  auto* group_layout = new QVBoxLayout(group);
  group_layout->addLayout(header);
  group_layout->addWidget(memo);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  // What's This on the pop-up menu of every control with a help context,
  // as in every other dialog.
  for (QWidget* control : {static_cast<QWidget*>(group), static_cast<QWidget*>(icon), static_cast<QWidget*>(close)})
    AddWhatsThisMenu(control);
  // The dialog cannot be resized: it keeps its natural size, widened to at least 340 pixels.
  setFixedSize(sizeHint().expandedTo(QSize(340, 0)));
}

}  // namespace gavrix::gui
