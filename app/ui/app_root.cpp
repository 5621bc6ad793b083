/*
 * Shows one screen page at a time and swaps it when the core's signed-in state changes. Each Page
 * owns its screen's model through a unique_ptr, along with its child widgets. showScreen builds
 * the model, a Page for it, then the view. On a later switch it first grabs the old page into a
 * FadeOut overlay, which fades over the new page for kFadeMs and then deletes itself. Nothing
 * switches before start(). An application-wide event filter turns the Select key into a click on
 * the focused button inside the root.
 */
#include "app/ui/app_root.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <memory>

#include "app/model/main_screen.h"
#include "app/model/sign_in.h"
#include "app/ui/main_screen_view.h"
#include "app/ui/open_settings.h"
#include "app/ui/sign_in_screen.h"
#include "app/ui/support_screens.h"
#include "app/ui/theme.h"

namespace ui {
namespace {

// A screen together with its model; the view goes before the model it shows.
class Page : public QWidget {
 public:
  Page(QWidget* parent, std::unique_ptr<QObject> model)
      : QWidget(parent), model_(std::move(model)) {}
  // Child widgets are deleted in the destructor body, which runs before the model_ member is
  // destroyed. QWidget's own child cleanup runs later, in ~QWidget, after the model would already
  // be gone.
  ~Page() override { qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }
  void setContent(QWidget* content) {
    content->setParent(this);
    content_ = content;
    // The content fills the page, and resizeEvent keeps it that way.
    content->setGeometry(rect());
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (content_) content_->setGeometry(rect());
  }

 private:
  std::unique_ptr<QObject> model_;
  QWidget* content_ = nullptr;
};

// The old screen's last picture, fading out over the new screen.
class FadeOut : public QWidget {
 public:
  FadeOut(QWidget* parent, QPixmap picture) : QWidget(parent), picture_(std::move(picture)) {
    // Mouse input passes through the overlay to the new screen while it fades.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(parent->rect());
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(AppRoot::kFadeMs);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      opacity_ = value.toReal();
      update();
    });
    // The overlay deletes itself when the fade ends; no pointer to it is kept.
    connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
    show();
    // raise() keeps the overlay above the new page, which showScreen lowers.
    raise();
    animation->start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.drawPixmap(0, 0, picture_);
  }

 private:
  QPixmap picture_;
  qreal opacity_ = 1;
};

}  // namespace

AppRoot::AppRoot(app::AppCore& core, QWidget* parent) : QWidget(parent), core_(core) {
  setWindowTitle(QString::fromLatin1(app::kAppTitle));
  // The root may skip background clearing because paintEvent fills its whole rect.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // shown with the first screen: the host keeps its window hidden until then, not empty
  setVisible(false);
  connect(&core_, &app::AppCore::signedInChanged, this, [this](bool signedIn) {
    // Changes before start() are ignored; start() then reads the current state itself.
    if (started_) showScreen(signedIn, true);
  });
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
  // Installed on the whole application, because key presses go to the focused widget rather than
  // to the root.
  qApp->installEventFilter(this);
}

AppRoot::~AppRoot() {
  // Deleting the page here removes it and its model before the root's own members, such as
  // wrapper_, are destroyed.
  delete page_;
}

SignInScreen* AppRoot::signInScreen() const {
  return signIn_;
}

MainScreenView* AppRoot::mainScreen() const {
  return main_;
}

void AppRoot::start() {
  started_ = true;
  showScreen(core_.signedIn(), false);
  show();
}

void AppRoot::showScreen(bool signedIn, bool fade) {
  // There is no fade on the first screen or while the root is hidden. The picture is grabbed
  // before the old page is deleted.
  if (page_ && fade && isVisible()) new FadeOut(this, page_->grab());
  delete page_;
  page_ = nullptr;
  if (signedIn) {
    // The model gets no QObject parent; the Page owns it through its unique_ptr.
    auto model = std::make_unique<app::MainScreen>(core_, nullptr, mainTiming_);
    app::MainScreen& screen = *model;
    page_ = new Page(this, std::move(model));
    main_ = new MainScreenView(screen);
    connectSupportScreens(core_, screen, main_, page_);
    connectSettingsScreen(core_, screen, main_, page_);
    // The wrapper may return a different widget that contains the view; main_ still points at the
    // view itself.
    static_cast<Page*>(page_)->setContent(wrapper_ ? wrapper_(main_, screen) : main_);
  } else {
    auto model = std::make_unique<app::SignIn>(core_, nullptr, signInTiming_);
    app::SignIn& signIn = *model;
    page_ = new Page(this, std::move(model));
    signIn_ = new SignInScreen(signIn);
    static_cast<Page*>(page_)->setContent(signIn_);
  }
  page_->setGeometry(rect());
  page_->show();
  // lower() keeps any fading overlay above the new page.
  page_->lower();
}

void AppRoot::resizeEvent(QResizeEvent*) {
  if (page_) page_->setGeometry(rect());
}

void AppRoot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), colors().background);
}

bool AppRoot::eventFilter(QObject*, QEvent* event) {
  if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Select)
    return false;
  auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
  // Only buttons inside this root are clicked. Returning true consumes the key press; everything
  // else passes on.
  if (!button || !isAncestorOf(button)) return false;
  button->click();
  return true;
}

}  // namespace ui
