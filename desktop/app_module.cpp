/*
 * Loads the module through QLibrary, resolves its kVeltranoAppCreate entry point and returns
 * whatever view that creates from the start info; each failure is logged with Qt's error text.
 */
#include "desktop/app_module.h"

#include <QDebug>

namespace desktop {

QWidget* AppModule::load(const QString& path, const app::StartInfo& info) {
  library_.setFileName(path);
  if (!library_.load()) {
    qWarning().noquote() << "veltrano: app module:" << library_.errorString();
    return nullptr;
  }
  auto create = reinterpret_cast<VeltranoAppCreateFn>(library_.resolve(kVeltranoAppCreate));
  if (!create) {
    qWarning().noquote() << "veltrano: app module has no entry point:" << library_.errorString();
    return nullptr;
  }
  return create(&info);
}

}  // namespace desktop
