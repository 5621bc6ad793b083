// veltrano: opens the window, hosts the app module and runs the event loop until the window goes.
#include <QDir>

#include "app/model/guarded_application.h"
#include "desktop/host_window.h"
#include "desktop/native.h"

int main(int argc, char** argv) {
  desktop::attachConsole();
  desktop::preparePlatform();
  app::installTerminateLogger();
  // an error that escapes the app's handlers is logged and the program goes on
  app::GuardedApplication application(argc, argv);
  // The window decides when the program ends: closing it may only hide it (the tray keeps the app).
  QApplication::setQuitOnLastWindowClosed(false);

  QStringList args = QApplication::arguments();
  const bool hidden = args.join(QLatin1Char(' ')).contains(QStringLiteral("--hidden"));
  args.removeFirst();  // the app receives the arguments after the program's name

  const QString dataDir = QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("data"));
  desktop::HostWindow window;
  if (!window.create(dataDir, args, hidden)) return 1;
  return application.exec() == 0 ? 0 : 1;
}
