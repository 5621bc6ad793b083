/*
 * Mirrors the update manager's card state on screen. render() runs once at construction and again
 * on every changed signal from the manager, and hides the whole card while the manager offers no
 * card. The button forwards triggered to the manager's update, so every action goes through the
 * manager and comes back as a new state.
 */
#include "app/ui/update_card.h"

#include "app/model/update_manager.h"
#include "app/ui/action_button.h"
#include "app/ui/progress_bar.h"
#include "app/ui/text.h"

namespace ui {

UpdateCard::UpdateCard(app::UpdateManager& updates, QWidget* parent)
    : Card(parent),
      updates_(updates),
      heading_(new Text({}, TextStyle::overline, Tone::muted, this)),
      title_(new Text({}, TextStyle::title, Tone::normal, this)),
      text_(new Text({}, TextStyle::body, Tone::muted, this)),
      progress_(new ProgressBar(this)),
      button_(new ActionButton(QStringLiteral("Обновить"), icon::download,
                               ActionButton::Variant::primary, this)) {
  title_->setWordWrap(true);
  text_->setWordWrap(true);
  // Gives the bar a known amount from the start, so it does not run its endless sweep.
  progress_->setProgress(0);
  column()->addWidget(heading_);
  column()->addWidget(title_);
  column()->addWidget(text_);
  column()->addWidget(progress_);
  column()->addSpacing(space(0.5));
  column()->addWidget(button_);
  connect(button_, &ActionButton::triggered, &updates_, &app::UpdateManager::update);
  connect(&updates_, &app::UpdateManager::changed, this, &UpdateCard::render);
  render();
}

void UpdateCard::render() {
  const std::optional<app::UpdateCardState> card = updates_.card();
  setVisible(card.has_value());
  // While hidden, the child widgets keep whatever they last showed.
  if (!card) return;
  heading_->setText(card->heading);
  title_->setText(card->title);
  text_->setText(card->text);
  text_->setTone(card->warning ? Tone::warning : Tone::muted);
  // The bar appears only when the state carries a progress value; otherwise it is hidden and its
  // last value is left alone.
  progress_->setVisible(card->progress.has_value());
  if (card->progress) progress_->setProgress(*card->progress);
  // A busy button ignores presses, so a second update cannot be started while one is under way.
  button_->setBusy(card->buttonBusy);
}

QString UpdateCard::title() const {
  return title_->text();
}

QString UpdateCard::text() const {
  return text_->text();
}

}  // namespace ui
