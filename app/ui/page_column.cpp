/*
 * Builds the standard body of an overlay screen. A zero-margin vertical layout holds a title bar
 * whose back signal closes the screen, and below it a scroll area. The scroll area wraps a column
 * capped at `maxWidth`. Callers add content to the returned column, often through `addSection`,
 * which appends a muted heading and a card.
 */
#include "app/ui/page_column.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ui/card.h"
#include "app/ui/overlay_screen.h"
#include "app/ui/scroll_area.h"
#include "app/ui/text.h"
#include "app/ui/title_bar.h"

namespace ui {

QVBoxLayout* buildPageColumn(OverlayScreen* screen, const QString& title, int maxWidth) {
  auto* root = new QVBoxLayout(screen);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* bar = new TitleBar(title, screen);
  // The back arrow goes straight to closeScreen, which deletes the screen later.
  QObject::connect(bar, &TitleBar::back, screen, &OverlayScreen::closeScreen);
  root->addWidget(bar);

  // No parent yet; makeScrollArea takes it over below.
  auto* content = new QWidget;
  auto* centre = new QHBoxLayout(content);
  // The larger bottom margin, space(4), leaves room below the last card when scrolled to the end.
  centre->setContentsMargins(space(2), space(1), space(2), space(4));
  auto* box = new QWidget(content);
  box->setMaximumWidth(maxWidth);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space(1));
  centre->addWidget(box);
  // Stretch 1 gives the scroll area all the height the title bar leaves.
  root->addWidget(makeScrollArea(content, screen), 1);
  return column;
}

QVBoxLayout* addSection(QVBoxLayout* column, const QString& heading) {
  auto* title = new Text(heading.toUpper(), TextStyle::overline, Tone::muted);
  title->setContentsMargins(space(1), space(2), 0, 0);
  column->addWidget(title);
  auto* card = new Card;
  column->addWidget(card);
  // Rows go inside the card, not into the outer column.
  return card->column();
}

}  // namespace ui
