// TTraceLogDlg: shows the remote trace lines in a fixed-pitch list, clears
// them (with the trace file, after a Yes to a confirmation) and saves them
// to a text file. The main window fills it from the trace file while the
// trace file is closed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QDialog>

class QListWidget;

namespace gavrix::gui {

class TDialogs;

class TTraceLogDlg : public QDialog {
 public:
  explicit TTraceLogDlg(TDialogs& dialogs, QWidget* parent = nullptr);

  // The trace file the clear command empties, and the folder the save
  // dialog opens in.
  void SetTraceFileName(std::filesystem::path file) { trace_file_ = std::move(file); }
  void SetProgramDirectory(std::filesystem::path dir) { program_dir_ = std::move(dir); }
  // Clears the list and fills it with the trace file's lines when the file
  // exists.
  void LoadTraceFile();
  std::vector<std::string> Lines() const;

  void ClearTraceLogButtonClick();
  void SaveButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TDialogs& dialogs_;
  std::filesystem::path trace_file_;
  std::filesystem::path program_dir_;
  QListWidget* list_;
};

}  // namespace gavrix::gui
