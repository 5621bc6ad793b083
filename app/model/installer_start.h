// Starts an installer the app downloaded itself, with the arguments that show only its progress
// and let it close the running app. Returns once the program has been started.
#pragma once

#include <QString>
#include <QStringList>

namespace app {

inline const QStringList kInstallerArguments{
    QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
    QStringLiteral("/CLOSEAPPLICATIONS")};

// False when it could not be started.
bool startInstaller(const QString& path);

}  // namespace app
