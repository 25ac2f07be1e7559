// TLoginDlg: asks for the user name and password of a remote login. The
// password is shown as "*"; the user name has the focus when it opens.
#pragma once

#include <QDialog>

class QLineEdit;

namespace gavrix::gui {

class TLoginDlg : public QDialog {
 public:
  explicit TLoginDlg(QWidget* parent = nullptr);
  void SetCredentials(const QString& user, const QString& password);
  QString UserName() const;
  QString Password() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* user_;
  QLineEdit* password_;
};

}  // namespace gavrix::gui
