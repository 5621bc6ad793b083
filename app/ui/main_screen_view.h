// What a signed-in user sees, drawn over the MainScreen model: the header with the state pill,
// the connect block and the side panel with the update slot, the access card and the tiles; two
// columns above 760 px, one pullable column at and below.
#pragma once

#include <QWidget>

#include "app/model/main_screen.h"

class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;
class QGraphicsOpacityEffect;

namespace ui {

class ActionButton;
class Card;
class ConnectButton;
class FocusColumn;
class IconButton;
class MessageBar;
class Pill;
class SpeedChart;
class Text;

class MainScreenView : public QWidget {
  Q_OBJECT
 public:
  explicit MainScreenView(app::MainScreen& model, QWidget* parent = nullptr);

  // The top of the side panel, which holds the update card.
  QVBoxLayout* updateSlot() const { return updateSlot_; }
  bool isWide() const { return wide_; }

  // What the screen shows, for tests and the screenshots.
  ConnectButton* connectButton() const { return button_; }
  QString pillText() const;
  QString stateLine() const;
  QString messageText() const;
  QWidget* accessCard() const;

 signals:
  void helpRequested();
  void settingsRequested();
  void checkRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildConnectBlock();
  QWidget* buildSidePanel();
  void applyLayout(bool wide);
  void fitButton();
  void render();
  void renderAccessCard();
  void renderTraffic();
  void pressConnect();

  app::MainScreen& model_;
  bool wide_ = false;
  bool laidOut_ = false;

  QVBoxLayout* root_ = nullptr;
  QWidget* body_ = nullptr;
  QScrollArea* sideScroll_ = nullptr;
  QScrollArea* pageScroll_ = nullptr;
  QWidget* connectBlock_ = nullptr;
  QWidget* sidePanel_ = nullptr;
  FocusColumn* sideKeys_ = nullptr;

  Pill* pill_ = nullptr;
  ConnectButton* button_ = nullptr;
  Text* stateLine_ = nullptr;
  QWidget* trafficGroup_ = nullptr;
  QGraphicsOpacityEffect* trafficFade_ = nullptr;
  QVariantAnimation* trafficAnimation_ = nullptr;
  bool trafficShown_ = false;
  Text* speedLine_ = nullptr;
  SpeedChart* chart_ = nullptr;
  Text* volumeLine_ = nullptr;
  ActionButton* checkButton_ = nullptr;
  Text* offError_ = nullptr;

  QVBoxLayout* updateSlot_ = nullptr;
  QVBoxLayout* cardSlot_ = nullptr;
  Card* card_ = nullptr;
  QString cardShown_;
  MessageBar* messages_ = nullptr;
};

}  // namespace ui
