// The app module's entry point: the host calls it once with the plug-ins and gets the root view.
#include <QApplication>
#include <exception>

#include "app/model/app_core.h"
#include "app/plugins.h"
#include "app/ui/app_root.h"
#include "app/ui/remote_help_frame.h"
#include "app/ui/theme.h"

extern "C" Q_DECL_EXPORT QWidget* veltranoAppCreate(const app::StartInfo* info) {
  if (!info) return nullptr;
  // Nothing may cross into the host as an exception.
  try {
    ui::loadFonts(info->assetsDir);
    QApplication::setFont(ui::fontFor(ui::TextStyle::body));
    auto* root = new ui::AppRoot(*new app::AppCore(*info));
    root->setMainWrapper(ui::remoteHelpWrapper(root->core()));
    // The core lives as long as the root view that shows it.
    root->connect(root, &QObject::destroyed, [core = &root->core()] { delete core; });
    root->core().start([root] { root->start(); });
    return root;
  } catch (const std::exception&) {
    return nullptr;
  }
}
