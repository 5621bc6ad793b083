// The body of a screen opened over another: the title bar whose back arrow closes the screen,
// and a scrolling column of at most `maxWidth` logical pixels in the middle for its content.
#pragma once

#include <QString>

class QVBoxLayout;

namespace ui {

class OverlayScreen;

QVBoxLayout* buildPageColumn(OverlayScreen* screen, const QString& title, int maxWidth);

// A section of that column: a small heading over a card; returns the card's column.
QVBoxLayout* addSection(QVBoxLayout* column, const QString& heading);

}  // namespace ui
