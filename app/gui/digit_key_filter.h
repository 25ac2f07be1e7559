// TDigitKeyFilter: an edit that takes only the digits 0 to 9, Backspace and
// Enter as typed keys. Every other key that types a character is discarded;
// keys that type nothing (arrows, Delete, Home, End) and pasted text pass.
#pragma once

#include <QObject>

namespace gavrix::gui {

class TDigitKeyFilter : public QObject {
 public:
  using QObject::QObject;
  // Installs a filter owned by the edit.
  static void Install(QObject* edit);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace gavrix::gui
