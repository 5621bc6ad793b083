/*
 * Builds the sign-in form over an app::SignIn model and keeps it in step with that model. The
 * constructor lays out a centred column with the mark, a card and a footer. Inside the card, one
 * page per sign-in method goes into a stacked layout whose index matches both the tab index and
 * the Method value, and every control is wired to a model call. The model's changed signal drives
 * render, which copies the method, busy flag, QR link, code-sent state and message onto the
 * widgets. Because tabs and pages are both indexed by the cast Method value, the page order must
 * follow the enum's order.
 */
#include "app/ui/sign_in_screen.h"

#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/ui/action_button.h"
#include "app/ui/brand_mark.h"
#include "app/ui/card.h"
#include "app/ui/qr_code.h"
#include "app/ui/scroll_area.h"
#include "app/ui/segmented_control.h"
#include "app/ui/text.h"
#include "app/ui/text_field.h"

namespace ui {
namespace {

// Caps the card's width; the column around it may be wider.
constexpr int kColumnWidth = 440;

using Method = app::SignIn::Method;

// Makes a word-wrapped Text with the given alignment, owned by parent, for the longer lines of
// copy.
Text* wrapped(const QString& text, TextStyle style, Tone tone, QWidget* parent,
              Qt::Alignment align = Qt::AlignLeft) {
  auto* label = new Text(text, style, tone, parent);
  label->setWordWrap(true);
  label->setAlignment(align);
  return label;
}

}  // namespace

SignInScreen::SignInScreen(app::SignIn& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* content = new QWidget;
  auto* centre = new QHBoxLayout(content);
  centre->setContentsMargins(space(3), space(5), space(3), space(4));
  auto* column = new QVBoxLayout;
  column->setSpacing(space(1));
  // The stretches of weight 1 on each side against the column's weight of 100 let the column take
  // nearly all the width, while the card inside is still limited by kColumnWidth.
  centre->addStretch(1);
  centre->addLayout(column, 100);
  centre->addStretch(1);

  column->addWidget(new BrandMark(64, true, content), 0, Qt::AlignHCenter);
  column->addSpacing(space(1));
  auto* name = new Text(QStringLiteral("ORBISEL"), TextStyle::title, Tone::normal, content);
  QFont nameFont = name->font();
  // Absolute spacing adds a fixed 4 px between the letters of the name, whatever the font size.
  nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
  name->setFont(nameFont);
  name->setAlignment(Qt::AlignHCenter);
  column->addWidget(name);
  auto* caption =
      new Text(QStringLiteral("ЛИЧНЫЙ ДОСТУП"), TextStyle::overline, Tone::muted, content);
  caption->setAlignment(Qt::AlignHCenter);
  column->addWidget(caption);
  column->addSpacing(space(3));

  auto* card = new Card(content);
  card->setMaximumWidth(kColumnWidth);
  // The minimum is the smaller of 440 and 320, so 320: the card keeps that width and the scroll
  // area takes over on narrower windows.
  card->setMinimumWidth(qMin(kColumnWidth, 320));
  QVBoxLayout* form = card->column();
  form->setSpacing(space(2));
  form->addWidget(new Text(QStringLiteral("Вход"), TextStyle::display, Tone::normal, card));
  form->addWidget(wrapped(QStringLiteral("Тот же аккаунт, что в боте и кабинете на сайте."),
                          TextStyle::body, Tone::muted, card));
  tabs_ = new SegmentedControl({{QStringLiteral("Telegram"), icon::send},
                                {QStringLiteral("Почта"), icon::atSign},
                                {QStringLiteral("Код"), icon::addPeople}},
                               card);
  // The segment index is cast straight to Method, so the tabs' order here must match the enum and
  // the order of the pages below.
  connect(tabs_, &SegmentedControl::selected, this,
          [this](int index) { model_.setMethod(static_cast<Method>(index)); });
  form->addWidget(tabs_);

  auto* pagesHolder = new QWidget(card);
  // Pages are added in tab order, since render uses the method value as the stack index.
  pages_ = new QStackedLayout(pagesHolder);
  pages_->addWidget(buildTelegram());
  pages_->addWidget(buildEmail());
  pages_->addWidget(buildInvite());
  form->addWidget(pagesHolder);

  // Starts empty; render hides it whenever the model's message is empty.
  message_ = wrapped({}, TextStyle::body, Tone::normal, card);
  form->addWidget(message_);
  column->addWidget(card, 0, Qt::AlignHCenter);
  column->addSpacing(space(2));
  column->addWidget(wrapped(QStringLiteral("Нет аккаунта? Он появится сам при первом входе."),
                            TextStyle::caption, Tone::muted, content, Qt::AlignHCenter));
  column->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(makeScrollArea(content, this));

  connect(&model_, &app::SignIn::changed, this, &SignInScreen::render);
  // The model asks for focus on the code field once that field appears after the code is sent.
  connect(&model_, &app::SignIn::codeFieldShown, this, [this] { codeField_->focusInput(); });
  // A theme change repaints the screen so paintEvent fills with the new background colour.
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
  // The first render makes the initial widgets match the model before any change signal arrives.
  render();
}

QWidget* SignInScreen::buildTelegram() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, space(1), 0, 0);
  column->setSpacing(space(2));
  telegramButton_ = new ActionButton(app::SignIn::telegramButton(), std::nullopt,
                                     ActionButton::Variant::primary, page);
  connect(telegramButton_, &ActionButton::triggered, &model_, &app::SignIn::startTelegram);
  column->addWidget(telegramButton_);
  // The QR code and its caption stay hidden until the model has a link to show.
  qr_ = new QrCode(page);
  column->addWidget(qr_, 0, Qt::AlignHCenter);
  qrCaption_ =
      wrapped(app::SignIn::qrCaption(), TextStyle::caption, Tone::muted, page, Qt::AlignHCenter);
  column->addWidget(qrCaption_);
  column->addStretch(1);
  return page;
}

QWidget* SignInScreen::buildEmail() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, space(1), 0, 0);
  column->setSpacing(space(1.5));
  emailField_ = new TextField({.placeholder = QStringLiteral("name@example.ru"),
                               .hints = Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase},
                              page);
  // The code field is hidden until render sees that the code was sent.
  codeField_ = new TextField(
      {.placeholder = QStringLiteral("000000"), .maxLength = 12, .hints = Qt::ImhDigitsOnly}, page);
  emailButton_ =
      new ActionButton(model_.emailButton(), std::nullopt, ActionButton::Variant::primary, page);
  otherEmail_ = new ActionButton(QStringLiteral("Другая почта"), std::nullopt,
                                 ActionButton::Variant::text, page);
  // The button and Enter in either field share one submit that always passes both texts, leaving
  // the model to decide which step they belong to.
  const auto submit = [this] { model_.submitEmail(emailField_->text(), codeField_->text()); };
  connect(emailButton_, &ActionButton::triggered, this, submit);
  connect(emailField_, &TextField::submitted, this, submit);
  connect(codeField_, &TextField::submitted, this, submit);
  connect(otherEmail_, &ActionButton::triggered, this, [this] {
    // Clearing the code first keeps an old code from going along with the next address.
    codeField_->setText({});
    model_.otherEmail();
  });
  column->addWidget(emailField_);
  column->addWidget(codeField_);
  column->addWidget(emailButton_);
  column->addWidget(otherEmail_, 0, Qt::AlignLeft);
  column->addStretch(1);
  return page;
}

QWidget* SignInScreen::buildInvite() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, space(1), 0, 0);
  column->setSpacing(space(1.5));
  column->addWidget(
      wrapped(QStringLiteral("Код из приглашения близкого: устройство получит место в его доступе"),
              TextStyle::body, Tone::muted, page));
  inviteField_ = new TextField({.placeholder = QStringLiteral("XXXXXXXX"),
                                .maxLength = 16,
                                .hints = Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText},
                               page);
  QFont capitals = inviteField_->editor()->font();
  // Capitalization only changes how the code is drawn; text() still returns the letters as typed.
  capitals.setCapitalization(QFont::AllUppercase);
  capitals.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
  inviteField_->editor()->setFont(capitals);
  inviteButton_ =
      new ActionButton(QStringLiteral("Войти"), std::nullopt, ActionButton::Variant::primary, page);
  const auto submit = [this] { model_.submitInvite(inviteField_->text()); };
  connect(inviteButton_, &ActionButton::triggered, this, submit);
  connect(inviteField_, &TextField::submitted, this, submit);
  column->addWidget(inviteField_);
  column->addWidget(inviteButton_);
  column->addStretch(1);
  return page;
}

void SignInScreen::render() {
  const int method = static_cast<int>(model_.method());
  tabs_->setCurrent(method);
  // The page is switched only on a real change, so focus jumps to the invite field when that tab
  // is chosen, not on every render.
  if (pages_->currentIndex() != method) {
    pages_->setCurrentIndex(method);
    if (model_.method() == Method::invite) inviteField_->focusInput();
  }
  // The form is as tall as the chosen tab, not the tallest one.
  for (int i = 0; i < pages_->count(); ++i) {
    // With Ignored, the hidden pages' size hints no longer count toward the stack's size.
    const auto policy = i == method ? QSizePolicy::Preferred : QSizePolicy::Ignored;
    pages_->widget(i)->setSizePolicy(policy, policy);
  }
  // One busy flag from the model marks all three submit buttons, whichever method is running.
  const bool busy = model_.busy();
  telegramButton_->setBusy(busy);
  const auto qr = model_.qrLink();
  qr_->setText(qr.value_or(QString()));
  qr_->setVisible(qr.has_value());
  qrCaption_->setVisible(qr.has_value());

  // Once a code is sent, the address is locked and the code field and "Другая почта" appear; going
  // back to another address unlocks it.
  emailField_->setEditable(!model_.codeSent());
  codeField_->setVisible(model_.codeSent());
  otherEmail_->setVisible(model_.codeSent());
  emailButton_->setLabel(model_.emailButton());
  emailButton_->setBusy(busy);
  inviteButton_->setBusy(busy);

  message_->setText(model_.message());
  message_->setVisible(!model_.message().isEmpty());
}

QString SignInScreen::message() const {
  // Visibility is checked relative to this screen, so the text is returned even before the screen
  // itself is shown, and is empty while render keeps it hidden.
  return message_->isVisibleTo(this) ? message_->text() : QString();
}

void SignInScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Paints the whole screen in the theme's background colour on every paint.
  painter.fillRect(rect(), colors().background);
}

}  // namespace ui
