/*
 * An event filter that passes a key press to the edit only when it types one digit or is
 * Backspace, Return or Enter. Events other than key presses get QObject's default handling.
 */
#include "app/gui/digit_key_filter.h"

#include <QKeyEvent>

namespace gavrix::gui {

void TDigitKeyFilter::Install(QObject* edit) { edit->installEventFilter(new TDigitKeyFilter(edit)); }

bool TDigitKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return false;
    default:
      break;
  }
  const QString text = key->text();
  if (text.isEmpty()) return false;  // a key that types nothing
  // Returning true consumes the key. So "7" reaches the edit, while "a", or a two-character text
  // such as "12", is dropped.
  return !(text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9'));
}

}  // namespace gavrix::gui
