// A TDialogs that records every message and answers from a script, so the
// windows can be driven without a person.
#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

#include <deque>
#include <functional>

#include "app/gui/dialogs.h"

namespace gavrix::gui::test {

class TScriptedDialogs : public TDialogs {
 public:
  QStringList errors, infos, questions;
  std::deque<bool> answers;  // Yes/No answers in order; No when empty
  std::function<void()> on_question;  // runs inside each question
  QString save_file;                  // the save dialog's answer ("" = cancel)
  QList<TSaveFileRequest> save_requests;
  int about_shown = 0;
  QList<int> help_contexts;
  // Plays the person in front of one of the program's own dialogs: the
  // dialog is shown, the script works its controls (clicking OK or Cancel
  // closes it); a dialog still open afterwards is cancelled.
  std::function<void(QDialog&)> on_exec;
  QStringList executed;  // object names of the dialogs run, in order

  void ShowError(QWidget*, const QString& message) override { errors << message; }
  void ShowInformation(QWidget*, const QString& message) override { infos << message; }
  bool AskYesNo(QWidget*, const QString& question) override {
    questions << question;
    if (on_question) on_question();
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  QString AskSaveFileName(QWidget*, const TSaveFileRequest& request) override {
    save_requests << request;
    return save_file;
  }
  void ShowAbout(QWidget*, const app::TProgramInfo&) override { ++about_shown; }
  void ShowHelp(QWidget*, int context) override { help_contexts << context; }
  int Exec(QDialog& dialog) override {
    executed << dialog.objectName();
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    if (on_exec) on_exec(dialog);
    if (dialog.isVisible()) dialog.reject();
    return dialog.result();
  }
};

}  // namespace gavrix::gui::test
