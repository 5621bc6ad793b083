#include <QDir>
#include <QProcess>

#include "app/model/installer_start.h"

namespace app {

// Through the command interpreter's "start", so the installer asks for elevation by itself and
// outlives the app; the empty argument is start's window title.
bool startInstaller(const QString& path) {
  return QProcess::startDetached(
      QStringLiteral("cmd"), QStringList{QStringLiteral("/c"), QStringLiteral("start"), QString(),
                                         QDir::toNativeSeparators(path)} +
                                 kInstallerArguments);
}

}  // namespace app
