/*
 * Builds the login dialog: two labelled edits in a group, OK and Cancel buttons that accept and
 * reject, help contexts 121 to 123 with What's This menus, and a fixed size. The caller fills the
 * edits with SetCredentials before running the dialog, and reads UserName and Password after it is
 * accepted. Each time it is shown, the user name takes the focus.
 */
#include "app/gui/login_dlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/help_window.h"

namespace gavrix::gui {

TLoginDlg::TLoginDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LoginDlg"));
  setWindowTitle(QStringLiteral("Login"));
  // Modal, so the login must be answered before the rest of the program can be used.
  setModal(true);
  auto* group = new QGroupBox(QStringLiteral("Enter Login Information"), this);
  group->setObjectName(QStringLiteral("LoginGroupBox"));
  user_ = new QLineEdit(group);
  user_->setObjectName(QStringLiteral("UserNameEdit"));
  password_ = new QLineEdit(group);
  password_->setObjectName(QStringLiteral("PasswordEdit"));
  password_->setEchoMode(QLineEdit::Password);
  // Every character shown as "*", whatever the style would draw.
  password_->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
  auto* user_label = new QLabel(QStringLiteral("User Name"), group);
  user_label->setBuddy(user_);
  auto* password_label = new QLabel(QStringLiteral("Password"), group);
  password_label->setBuddy(password_);
  auto* fields = new QFormLayout(group);
  fields->addRow(user_label, user_);
  fields->addRow(password_label, password_);

  auto* ok = new QPushButton(QStringLiteral("&OK"), this);
  ok->setObjectName(QStringLiteral("OKBtn"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // The group, both edits and both labels share topic 121; OK and Cancel each have their own
  // topic.
  const std::pair<QWidget*, int> contexts[] = {
      {group, 121}, {user_, 121}, {password_, 121}, {user_label, 121}, {password_label, 121}, {ok, 122}, {cancel, 123}};
  for (const auto& [control, context] : contexts) {
    SetHelpContext(control, context);
    AddWhatsThisMenu(control);
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  // Fixed at its laid-out size, so the dialog cannot be resized.
  setFixedSize(sizeHint());
}

void TLoginDlg::SetCredentials(const QString& user, const QString& password) {
  user_->setText(user);
  password_->setText(password);
}

QString TLoginDlg::UserName() const { return user_->text(); }

QString TLoginDlg::Password() const { return password_->text(); }

void TLoginDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs on every showing, so a reused dialog starts at the user name even when the password had
  // the focus last time.
  user_->setFocus();
}

}  // namespace gavrix::gui
