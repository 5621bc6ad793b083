// Support's request to see the screen: asked of the account server each time the app comes back
// to the foreground, consented to by the user in two dialogs, and handed to the native host. The
// model lives as long as the signed-in home it wraps.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "app/model/account_client.h"
#include "app/model/native_host.h"

namespace app {

class AppCore;

// The consent dialogs, shown by the view.
class ConsentDialogs {
 public:
  struct Question {
    QString title;
    QString text;
    QString no;
    QString yes;
    bool closable = false;  // closing without a button counts as no
  };
  virtual ~ConsentDialogs() = default;
  // `done(true)` for yes; it runs once, and not at all when the dialogs' owner is gone.
  virtual void ask(const Question& question, std::function<void(bool yes)> done) = 0;
};

class RemoteHelp : public QObject {
  Q_OBJECT
 public:
  // `checkUpdate` runs on each return to the foreground (the update manager limits how often it
  // acts).
  RemoteHelp(AppCore& core, NativeHost& host, ConsentDialogs& dialogs,
             std::function<void()> checkUpdate, QObject* parent = nullptr);

  // A change of the app's life-cycle state: in the foreground or not.
  void lifecycleChanged(bool foreground);

  bool busy() const { return busy_; }
  bool awaitingSwitch() const { return awaitingSwitch_; }
  // The text form of the last "token" the server gave for sharing; one for the process.
  static QString shareToken();

 signals:
  // A text for the message bar (4 s).
  void message(const QString& text);

 private:
  void askCheck();
  void consent();
  void askControl(bool restricted);
  // Starts sharing; `done` runs when it has ended either way.
  void startSharing(std::function<void()> done);
  void endFlow() { busy_ = false; }

  AppCore& core_;
  NativeHost& host_;
  ConsentDialogs& dialogs_;
  std::function<void()> checkUpdate_;
  bool busy_ = false;
  bool foreground_ = true;
  bool awaitingSwitch_ = false;
  bool infoAsked_ = false;
};

}  // namespace app
