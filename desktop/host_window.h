// The top-level window: places the app's root view in it and is the window-management plug-in.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "app/plugins.h"

namespace desktop {

class AppModule;

class HostWindow : public QWidget, public app::WindowManager {
  Q_OBJECT
 public:
  HostWindow();
  ~HostWindow() override;

  // Loads the app module from dataDir and places its root view; false (after telling stderr when
  // the module gave no view) when the window cannot be made. The window stays hidden until the
  // first frame of the view (a view that starts hidden is waited for), and after it too when
  // `hidden`.
  bool create(const QString& dataDir, const QStringList& args, bool hidden);

  void show() override;
  void hide() override;
  void restore() override;
  void focus() override;
  bool isMinimized() const override;
  void setPreventClose(bool prevent) override;
  void destroy() override;
  void onEvent(std::function<void(Event)> handler) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void firstFrame();
  void emitEvent(Event event);

  std::unique_ptr<app::SecureStore> secureStore_;
  std::unique_ptr<app::ScreenInfo> screen_;
  std::unique_ptr<app::Tray> tray_;
  std::unique_ptr<app::UrlLauncher> urls_;
  std::unique_ptr<AppModule> module_;
  QWidget* view_ = nullptr;
  std::function<void(Event)> handler_;
  bool startHidden_ = false;
  bool preventClose_ = false;
  bool destroying_ = false;
};

}  // namespace desktop
