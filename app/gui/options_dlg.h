// TOptionsDlg: the remote-session settings (page "Remote", group "Remote
// Session Settings").
//
// Pinging rule (on showing and on every click of "Enable Pinging"): with
// pinging on, PingIntervalEdit is editable, a tab stop and has the window
// colour; off, it is read-only, no tab stop, and has the button-face colour.
// Port, ping interval and timeout take only digits as typed keys.
//
// OK checks, in order; the first failure shows an error box and keeps the
// dialog open:
//   1. host name and IP address both empty
//   2. port and service both empty
//   3. port outside 0..65535 (an empty port with a service reads as 0)
//   4. ping interval outside 30..65535 (whether pinging is on or not)
//   5. timeout outside 60..65535
// A field that holds no number fails with "'text' is not a valid integer
// value". Cancel is never checked.
#pragma once

#include <functional>

#include <QDialog>

#include "app/core/transfer_settings.h"

class QCheckBox;
class QLineEdit;
class QSlider;
class QTabWidget;

namespace gavrix::gui {

class TDialogs;

class TOptionsDlg : public QDialog {
 public:
  explicit TOptionsDlg(TDialogs& dialogs, QWidget* parent = nullptr);

  // Fills the controls from the record's remote values.
  void SetSettings(const app::TTransferSettings& settings);
  // The record with its remote values taken from the controls (as checked
  // by OK).
  app::TTransferSettings Settings(app::TTransferSettings record) const;
  // The first failing OK check's message; empty when every check passes.
  QString CheckValues() const;

  // "View Trace Log..." clicked.
  std::function<void()> OnViewTraceLog;

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CreateRemotePage();
  void CreateButtons();
  void SetHelpContexts();
  void PingingRule();

  TDialogs& dialogs_;
  QTabWidget* pages_;
  QLineEdit* address_;
  QLineEdit* host_;
  QLineEdit* port_;
  QLineEdit* service_;
  QLineEdit* timeout_;
  QCheckBox* pinging_;
  QLineEdit* ping_interval_;
  QSlider* compression_;
  QCheckBox* tracing_;
};

}  // namespace gavrix::gui
