#include <QFile>
#include <QProcess>

#include "app/model/installer_start.h"

namespace app {

// The download arrives without the execute bit; the installer is started directly.
bool startInstaller(const QString& path) {
  QFile file(path);
  if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner)) return false;
  return QProcess::startDetached(path, kInstallerArguments);
}

}  // namespace app
