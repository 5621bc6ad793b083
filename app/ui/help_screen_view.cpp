/*
 * Builds the help screen as a page column with two sections: one for writing to support (a text
 * field, a send button and a success text) and one with a button that opens the connection check.
 * The app::HelpScreen model does the sending. The view passes the field's text to model_.send,
 * redraws through render on each changed signal, and relays model messages to a MessageBar. Once
 * the model reports sent, render swaps the field and the button for the success text.
 */
#include "app/ui/help_screen_view.h"

#include <QVBoxLayout>

#include "app/ui/action_button.h"
#include "app/ui/check_screen_view.h"
#include "app/ui/message_bar.h"
#include "app/ui/page_column.h"
#include "app/ui/text.h"
#include "app/ui/text_field.h"

namespace ui {

HelpScreenView::HelpScreenView(app::Support support, QWidget* over)
    : OverlayScreen(over), model_(std::move(support)) {
  QVBoxLayout* column = buildPageColumn(this, QStringLiteral("Помощь"), kMaxWidth);

  QVBoxLayout* write = addSection(column, QStringLiteral("Написать в поддержку"));
  field_ = new TextField(
      {.placeholder = QStringLiteral("Что случилось? Например: не открываются каналы"),
       .minLines = 2,
       .maxLines = 5});
  write->addWidget(field_);
  send_ = new ActionButton(QStringLiteral("Отправить"), icon::send, ActionButton::Variant::primary);
  write->addWidget(send_, 0, Qt::AlignLeft);
  // This text's visibility is decided only by render, from the model's sent flag.
  sent_ = new Text(QString::fromUtf8(app::HelpScreen::kSentText), TextStyle::body, Tone::success);
  sent_->setWordWrap(true);
  write->addWidget(sent_);

  QVBoxLayout* self = addSection(column, QStringLiteral("Сами"));
  check_ = new ActionButton(QStringLiteral("Проверить связь"), icon::networkCheck);
  self->addWidget(check_, 0, Qt::AlignLeft);
  column->addStretch(1);

  messages_ = new MessageBar(this);
  // The field's text is read at the moment of the press, not when the connection is made.
  connect(send_, &ActionButton::triggered, this, [this] { model_.send(field_->text()); });
  connect(check_, &ActionButton::triggered, this, &HelpScreenView::openCheck);
  connect(&model_, &app::HelpScreen::changed, this, &HelpScreenView::render);
  connect(&model_, &app::HelpScreen::message, messages_, &MessageBar::showMessage);
  // The first render makes the initial widgets match the model before any changed signal arrives.
  render();
}

void HelpScreenView::render() {
  const bool sent = model_.sent();
  // The field is emptied as it is hidden, so the sent text does not stay in it.
  if (sent) field_->setText({});
  field_->setVisible(!sent);
  send_->setVisible(!sent);
  // The busy flag is pushed on every render, whether or not the button is visible.
  send_->setBusy(model_.busy());
  sent_->setVisible(sent);
}

// Each press builds a fresh CheckScreenView over this screen, from the model's support value, and
// opens it at once.
void HelpScreenView::openCheck() {
  (new CheckScreenView(model_.support(), this))->open();
}

QString HelpScreenView::messageText() const {
  return messages_->text();
}

}  // namespace ui
