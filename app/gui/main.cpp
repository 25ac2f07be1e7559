// gavrix-transfer: the desktop program. Takes no arguments.
// SIGTERM (a session ending, `kill`) or SIGINT ends it as closing its
// window does, settings saved and trace file removed; a transfer in
// progress stops first, between two records. Exit status 128 + the signal's
// number then.
#include <QApplication>
#include <QTimer>

#include "app/gui/dialogs.h"
#include "app/gui/main_form.h"
#include "components/gavrix_engine.h"
#include "components/gavrix_session.h"
#include "platform/signals.h"
#include "remote/remote_connector.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Gavrix"));
  QApplication::setApplicationName(QStringLiteral("Gavrix Transfer"));
  using gavrix::platform::TStopRequest;
  TStopRequest stop;
  // The engine component and the default session live from start to exit.
  gavrix::DefaultEngine();
  gavrix::DefaultSession();
  gavrix::remote::InstallRemoteSessions();
  gavrix::gui::TWidgetDialogs dialogs;
  gavrix::gui::TMainForm main_form(dialogs);
  main_form.show();
  // The signal only records itself; the event loop looks for it. A window
  // that refuses to close (a transfer still stopping) is asked again.
  QTimer stop_watch;
  QObject::connect(&stop_watch, &QTimer::timeout, [&main_form] {
    if (TStopRequest::Signal() != 0 && main_form.close()) QApplication::quit();
  });
  stop_watch.start(100);
  const int rc = application.exec();
  return TStopRequest::Signal() != 0 ? 128 + TStopRequest::Signal() : rc;
}
