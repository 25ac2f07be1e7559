/*
 * Lets the log lists scroll sideways. The extent, the width of 512 "0" characters of the list's
 * font, is stored on the list. Each added line gets a size hint at least that wide, or its own
 * width plus 8 pixels when the line is longer.
 */
#include "app/gui/line_list.h"

#include <QListWidget>

#include <algorithm>

namespace gavrix::gui {

void SetLineListExtent(QListWidget* list) {
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setProperty("horizontalExtent", list->fontMetrics().horizontalAdvance(QString(512, QLatin1Char('0'))));
}

int LineListExtent(const QListWidget* list) { return list->property("horizontalExtent").toInt(); }

QListWidgetItem* AddLine(QListWidget* list, const QString& text) {
  auto* item = new QListWidgetItem(text, list);
  const int width = std::max(LineListExtent(list), list->fontMetrics().horizontalAdvance(text) + 8);
  item->setSizeHint(QSize(width, list->fontMetrics().height() + 2));
  return item;
}

}  // namespace gavrix::gui
