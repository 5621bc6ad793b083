// The update card at the top of the main screen's side panel: shown while the update manager has
// an offer, with the progress and the last attempt's error, and the button that starts the update.
#pragma once

#include "app/ui/card.h"

namespace app {
class UpdateManager;
}

namespace ui {

class ActionButton;
class ProgressBar;
class Text;

class UpdateCard : public Card {
  Q_OBJECT
 public:
  explicit UpdateCard(app::UpdateManager& updates, QWidget* parent = nullptr);

  // What the card shows, for tests and the screenshots.
  QString title() const;
  QString text() const;
  ProgressBar* progressBar() const { return progress_; }
  ActionButton* button() const { return button_; }

 private:
  void render();

  app::UpdateManager& updates_;
  Text* heading_;
  Text* title_;
  Text* text_;
  ProgressBar* progress_;
  ActionButton* button_;
};

}  // namespace ui
