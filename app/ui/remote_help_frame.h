// The frame around the signed-in home that answers support's request to see the screen: on each
// return to the foreground it lets the update manager check and asks the account server, and it
// shows the consent dialogs and their messages over the whole window.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/model/native_host.h"
#include "app/model/remote_help.h"
#include "app/ui/app_root.h"
#include "app/ui/dialog.h"
#include "app/ui/message_bar.h"

namespace app {
class AppCore;
}

namespace ui {

class RemoteHelpFrame : public QWidget, private app::ConsentDialogs {
  Q_OBJECT
 public:
  // Holds `home`; `checkUpdate` runs on each return to the foreground.
  RemoteHelpFrame(app::AppCore& core, QWidget* home, std::function<void()> checkUpdate);
  ~RemoteHelpFrame() override;

  const app::RemoteHelp& model() const { return *model_; }
  // The open consent dialog, if any, and the message shown last (for tests).
  Dialog* dialog() const { return dialog_; }
  QString messageText() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ask(const Question& question, std::function<void(bool yes)> done) override;
  void showMessage(const QString& text);

  QWidget* home_;
  app::NoNativeHost host_;
  std::unique_ptr<app::RemoteHelp> model_;
  QPointer<Dialog> dialog_;
  QPointer<MessageBar> messages_;
};

// The app root's wrapper for the signed-in home: the frame, with the update manager's check on
// each return to the foreground.
AppRoot::MainWrapper remoteHelpWrapper(app::AppCore& core);

}  // namespace ui
