/*
 * Wraps the signed-in home view and owns the remote-help model. It feeds foreground and background
 * changes to the model and acts as its consent-dialog provider. Questions appear as dialogs
 * parented to the window. The answer is reported only after the dialog is destroyed. Messages go
 * to a lazily created message bar, also on the window. Both are held in QPointers and deleted in
 * the destructor, because the window, not the frame, is their parent.
 */
#include "app/ui/remote_help_frame.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "app/model/app_core.h"
#include "app/model/update_manager.h"
#include "app/ui/dialog.h"
#include "app/ui/main_screen_view.h"
#include "app/ui/message_bar.h"
#include "app/ui/text.h"

namespace ui {
namespace {

// Keeps Escape from closing a dialog that only its buttons may close.
class EscapeBlocker : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Only Escape key presses are swallowed; every other event passes on.
    return event->type() == QEvent::KeyPress &&
           static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
  }
};

}  // namespace

RemoteHelpFrame::RemoteHelpFrame(app::AppCore& core, QWidget* home,
                                 std::function<void()> checkUpdate)
    : home_(home) {
  // The frame becomes the home's parent, so the home is destroyed with the frame.
  home_->setParent(this);
  // The frame itself is the model's consent-dialog provider, so the model's questions arrive in
  // ask().
  app::ConsentDialogs& dialogs = *this;
  model_ = std::make_unique<app::RemoteHelp>(core, host_, dialogs, std::move(checkUpdate));
  connect(model_.get(), &app::RemoteHelp::message, this, &RemoteHelpFrame::showMessage);
  // Each foreground signal from the core tells the model the app is active again.
  connect(&core, &app::AppCore::foreground, this, [this] { model_->lifecycleChanged(true); });
  // Without a GUI application there is no state signal, so only the foreground path remains.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s != Qt::ApplicationActive) model_->lifecycleChanged(false);
    });
  }
}

RemoteHelpFrame::~RemoteHelpFrame() {
  // Both live on the window, over every screen; they go with the signed-in home.
  if (dialog_) {
    // Disconnecting first keeps the destroyed handler from running `done` while the frame is being
    // torn down.
    dialog_->disconnect(this);
    delete dialog_;
  }
  delete messages_;
}

void RemoteHelpFrame::resizeEvent(QResizeEvent*) {
  // The home always fills the whole frame.
  home_->setGeometry(rect());
}

void RemoteHelpFrame::ask(const Question& question, std::function<void(bool yes)> done) {
  // Parented to the window so it covers every screen, not just this frame.
  auto* dialog = new Dialog(window(), question.title);
  auto* text = new Text(question.text, TextStyle::body, Tone::muted, dialog);
  text->setWordWrap(true);
  dialog->content()->addWidget(text);
  // Shared by the button handlers and the destroyed handler. It starts false, so closing the
  // dialog any other way counts as no.
  auto answer = std::make_shared<bool>(false);
  ActionButton* no = dialog->addButton(question.no, ActionButton::Variant::text);
  ActionButton* yes = dialog->addButton(question.yes);
  connect(no, &ActionButton::triggered, dialog, [answer] { *answer = false; });
  connect(yes, &ActionButton::triggered, dialog, [answer] { *answer = true; });
  // The blocker is the dialog's child, so it goes with the dialog.
  if (!question.closable) dialog->installEventFilter(new EscapeBlocker(dialog));
  // Decided once the dialog is gone: a button's own press has been handled by then.
  connect(dialog, &QObject::destroyed, this, [answer, done] { done(*answer); });
  // A QPointer, so it becomes null once the dialog is deleted.
  dialog_ = dialog;
  dialog->open();
}

void RemoteHelpFrame::showMessage(const QString& text) {
  // Created on first use; the QPointer recreates it if the window has deleted it.
  if (!messages_) messages_ = new MessageBar(window());
  messages_->showMessage(text);
}

QString RemoteHelpFrame::messageText() const {
  return messages_ ? messages_->text() : QString();
}

AppRoot::MainWrapper remoteHelpWrapper(app::AppCore& core) {
  // The returned wrapper builds a new frame for each home the root passes to it.
  return [&core](MainScreenView* home, app::MainScreen&) -> QWidget* {
    return new RemoteHelpFrame(core, home,
                               [&core] { app::UpdateManager::of(core).checkOnResume(); });
  };
}

}  // namespace ui
