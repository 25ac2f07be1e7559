// gavrix-transfer: the desktop program. Takes no arguments.
#include <QApplication>

#include "app/gui/dialogs.h"
#include "app/gui/main_form.h"
#include "components/gavrix_engine.h"
#include "components/gavrix_session.h"
#include "remote/remote_connector.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Gavrix"));
  QApplication::setApplicationName(QStringLiteral("Gavrix Transfer"));
  // The engine component and the default session live from start to exit.
  gavrix::DefaultEngine();
  gavrix::DefaultSession();
  gavrix::remote::InstallRemoteSessions();
  gavrix::gui::TWidgetDialogs dialogs;
  gavrix::gui::TMainForm main_form(dialogs);
  main_form.show();
  return application.exec();
}
