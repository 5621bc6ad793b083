#include "app/model/install_id.h"

#include <QByteArray>
#include <QRandomGenerator>

#include "app/model/keys.h"
#include "app/model/settings_store.h"

namespace app {

QString makeInstallationId() {
  QByteArray bytes(8, '\0');
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 2);
  return QString::fromLatin1(bytes.toHex());
}

QString ensureInstallationId(SettingsStore& settings) {
  QString id = settings.textOr(key::kInstall);
  if (id.isEmpty()) {
    id = makeInstallationId();
    settings.setText(key::kInstall, id);
  }
  return id;
}

}  // namespace app
