// TAboutBox: the program's name and version.
//
// Memo lines: "", "Version " + product version, "", the legal notice,
// "All Rights Reserved.", "".
#pragma once

#include <QDialog>
#include <QIcon>

#include "app/core/program_info.h"

namespace gavrix::gui {

class TAboutBox : public QDialog {
 public:
  explicit TAboutBox(const app::TProgramInfo& info, QWidget* parent = nullptr);
};

// The program's icon, painted (the application's own when it has one).
QIcon ProgramIcon();

}  // namespace gavrix::gui
