// A frameless, transparent scroll area with the thin overlay-style bar every screen uses.
#pragma once

#include <QScrollArea>

namespace ui {

QScrollArea* makeScrollArea(QWidget* content, QWidget* parent = nullptr);

}  // namespace ui
