// Lists of log lines (the status log, the trace log): the list scrolls
// sideways over the width of 512 "0" characters of its font, its horizontal
// extent (kept in the property "horizontalExtent").
#pragma once

#include <QString>

class QListWidget;
class QListWidgetItem;

namespace gavrix::gui {

void SetLineListExtent(QListWidget* list);
int LineListExtent(const QListWidget* list);
// Appends a line at least as wide as the extent.
QListWidgetItem* AddLine(QListWidget* list, const QString& text);

}  // namespace gavrix::gui
