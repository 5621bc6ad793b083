/*
 * Lays out a back button and a heading in one row, with the heading taking all spare width; a
 * click on the button is re-emitted as back().
 */
#include "app/ui/title_bar.h"

#include <QHBoxLayout>

#include "app/ui/action_button.h"
#include "app/ui/text.h"

namespace ui {

TitleBar::TitleBar(const QString& title, QWidget* parent)
    : QWidget(parent), back_(new IconButton(icon::arrowBack, QStringLiteral("Назад"), this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(space(2), space(2), space(3), space(1));
  row->setSpacing(space(1));
  row->addWidget(back_);
  row->addWidget(new Text(title, TextStyle::heading, Tone::normal, this), 1);
  connect(back_, &QAbstractButton::clicked, this, &TitleBar::back);
}

}  // namespace ui
