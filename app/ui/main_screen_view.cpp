/*
 * Builds the signed-in main screen over an app::MainScreen model. It has a header with the brand,
 * a state pill and help and settings buttons, a body holding a connect block and a side panel, and
 * a MessageBar for model messages. Each changed signal runs render, which pushes the pill, button
 * look, state line, traffic, check button, error text and access card from the model. On each
 * resize, applyLayout uses MainScreen::isWide to place the same two blocks either side by side,
 * with a scrolling, arrow-key side panel, or stacked in one pull-to-refresh scroll page.
 */
#include "app/ui/main_screen_view.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/ui/action_button.h"
#include "app/ui/brand_mark.h"
#include "app/ui/card.h"
#include "app/ui/connect_button.h"
#include "app/ui/focus_column.h"
#include "app/ui/message_bar.h"
#include "app/ui/pill.h"
#include "app/ui/progress_bar.h"
#include "app/ui/pull_to_refresh.h"
#include "app/ui/scroll_area.h"
#include "app/ui/speed_chart.h"
#include "app/ui/text.h"
#include "app/ui/tile.h"
#include "app/ui/update_card.h"

namespace ui {
namespace {

using app::Link;

constexpr int kNarrowButton = 180;
constexpr int kTrafficFadeMs = 400;

// Off, and any value that leaves the switch, gives the muted tone.
Tone pillTone(Link link) {
  switch (link) {
    case Link::on:
      return Tone::success;
    case Link::connecting:
      return Tone::primary;
    case Link::stuck:
      return Tone::warning;
    case Link::off:
      break;
  }
  return Tone::muted;
}

// A fingerprint of what the access card shows, so it is rebuilt only when that changes.
QString describe(const app::AccessCard& card) {
  // The kind enum and the endlessProgress flag are written as numbers, so every part can be joined
  // as text.
  QStringList parts{
      QString::number(static_cast<int>(card.kind)), card.heading, card.badge, card.title, card.text,
      QString::number(card.endlessProgress)};
  for (const auto& row : card.rows) parts << row.label << row.value;
  for (const auto& button : card.buttons)
    parts << button.label << button.icon << QString::number(button.primary);
  // Joining with the ASCII unit separator keeps field boundaries apart, so "ab" + "c" and "a" +
  // "bc" give different fingerprints.
  return parts.join(QChar(0x1f));
}

}  // namespace

MainScreenView::MainScreenView(app::MainScreen& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(0, 0, 0, 0);
  root_->setSpacing(0);
  // The header sits above the body, and the body's stretch of 1 gives it all the remaining height.
  root_->addWidget(buildHeader());
  body_ = new QWidget(this);
  root_->addWidget(body_, 1);
  // Both blocks are made without a parent; applyLayout decides where they live.
  connectBlock_ = buildConnectBlock();
  sidePanel_ = buildSidePanel();
  messages_ = new MessageBar(this);

  connect(&model_, &app::MainScreen::changed, this, &MainScreenView::render);
  connect(&model_, &app::MainScreen::message, messages_, &MessageBar::showMessage);
  connect(&model_, &app::MainScreen::settingsRequested, this, &MainScreenView::settingsRequested);
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
  // laidOut_ is still false here, so this first call always builds a layout, even when isWide
  // returns the default wide_ of false.
  applyLayout(app::MainScreen::isWide(width()));
  render();
}

QWidget* MainScreenView::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(space(3), space(2), space(2), space(1));
  row->setSpacing(space(1.5));
  row->addWidget(new BrandMark(32, false, header));
  auto* name = new Text(QStringLiteral("orbisel"), TextStyle::heading, Tone::normal, header);
  row->addWidget(name);
  row->addSpacing(space(1));
  pill_ = new Pill(header);
  row->addWidget(pill_);
  row->addStretch(1);
  auto* help = new IconButton(icon::help, QStringLiteral("Помощь"), header);
  auto* settings = new IconButton(icon::settings, QStringLiteral("Настройки"), header);
  connect(help, &QAbstractButton::clicked, this, &MainScreenView::helpRequested);
  connect(settings, &QAbstractButton::clicked, this, &MainScreenView::settingsRequested);
  row->addWidget(help);
  row->addWidget(settings);
  return header;
}

QWidget* MainScreenView::buildConnectBlock() {
  auto* block = new QWidget;
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(space(3), space(2), space(3), space(3));
  column->setSpacing(space(1.5));
  column->addStretch(1);

  button_ = new ConnectButton(block);
  // The view filters the connect button's keys, so that Right can jump into the side panel in the
  // wide layout.
  button_->installEventFilter(this);
  connect(button_, &QAbstractButton::clicked, this, &MainScreenView::pressConnect);
  column->addWidget(button_, 0, Qt::AlignHCenter);
  column->addSpacing(space(1));

  stateLine_ = new Text({}, TextStyle::heading, Tone::normal, block);
  stateLine_->setAlignment(Qt::AlignCenter);
  stateLine_->setWordWrap(true);
  column->addWidget(stateLine_);

  trafficGroup_ = new QWidget(block);
  auto* traffic = new QVBoxLayout(trafficGroup_);
  traffic->setContentsMargins(0, 0, 0, 0);
  traffic->setSpacing(space(1));
  speedLine_ = new Text({}, TextStyle::bodyStrong, Tone::normal, trafficGroup_);
  speedLine_->setAlignment(Qt::AlignCenter);
  chart_ = new SpeedChart(trafficGroup_);
  volumeLine_ = new Text({}, TextStyle::caption, Tone::muted, trafficGroup_);
  volumeLine_->setAlignment(Qt::AlignCenter);
  traffic->addWidget(speedLine_);
  traffic->addWidget(chart_, 0, Qt::AlignHCenter);
  traffic->addWidget(volumeLine_);
  // One opacity effect on the group fades the speed line, chart and volume line together.
  trafficFade_ = new QGraphicsOpacityEffect(trafficGroup_);
  trafficGroup_->setGraphicsEffect(trafficFade_);
  trafficAnimation_ = new QVariantAnimation(this);
  trafficAnimation_->setDuration(kTrafficFadeMs);
  trafficAnimation_->setStartValue(0.0);
  trafficAnimation_->setEndValue(1.0);
  connect(trafficAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { trafficFade_->setOpacity(value.toReal()); });
  // The group starts hidden, in step with trafficShown_ being false, so the first render that
  // shows traffic also fades it in.
  trafficGroup_->hide();
  column->addWidget(trafficGroup_);

  checkButton_ = new ActionButton(app::MainScreen::checkButtonLabel(), icon::networkCheck,
                                  ActionButton::Variant::secondary, block);
  connect(checkButton_, &ActionButton::triggered, this, &MainScreenView::checkRequested);
  column->addWidget(checkButton_, 0, Qt::AlignHCenter);

  offError_ = new Text({}, TextStyle::body, Tone::warning, block);
  offError_->setAlignment(Qt::AlignCenter);
  offError_->setWordWrap(true);
  column->addWidget(offError_);
  column->addStretch(1);
  return block;
}

QWidget* MainScreenView::buildSidePanel() {
  auto* panel = new QWidget;
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(space(1), space(2), space(3), space(3));
  column->setSpacing(space(2));
  updateSlot_ = new QVBoxLayout;
  updateSlot_->setContentsMargins(0, 0, 0, 0);
  // The update card is the first item of the side panel, in the slot that updateSlot() exposes.
  updateSlot_->addWidget(new UpdateCard(model_.updates(), panel));
  column->addLayout(updateSlot_);
  cardSlot_ = new QVBoxLayout;
  cardSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(cardSlot_);

  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(space(1.5));
  for (const app::Tile& tile : app::MainScreen::tiles()) {
    auto* widget =
        new Tile(iconByName(tile.icon).value_or(icon::dashboard), tile.title, tile.subtitle, panel);
    connect(widget, &QAbstractButton::clicked, this,
            [this, action = tile.action] { model_.activate(action); });
    tiles->addWidget(widget);
  }
  column->addLayout(tiles);
  column->addStretch(1);
  return panel;
}

void MainScreenView::applyLayout(bool wide) {
  // The layout is rebuilt only when the wide flag changes, except on the first call, which
  // laidOut_ forces.
  if (laidOut_ && wide == wide_) return;
  laidOut_ = true;
  wide_ = wide;
  // Take both blocks out of the old arrangement before it goes. The one-column page stays in its
  // scroll area, which deletes it.
  if (sideScroll_) sideScroll_->takeWidget();
  // Without a parent, the two blocks survive the qDeleteAll of body_'s direct children below.
  connectBlock_->setParent(nullptr);
  sidePanel_->setParent(nullptr);
  // The FocusColumn is parented to sidePanel_, which survives the rebuild, so it must be deleted
  // here. Otherwise the old one would keep filtering key presses application-wide.
  delete sideKeys_;
  sideKeys_ = nullptr;
  // A widget holds only one layout, so the old one is deleted before a new layout is set on body_.
  delete body_->layout();
  qDeleteAll(body_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  // The old scroll areas went with body_'s children, so their pointers are cleared.
  sideScroll_ = nullptr;
  pageScroll_ = nullptr;

  if (wide) {
    auto* row = new QHBoxLayout(body_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(connectBlock_, 1);
    sideScroll_ = makeScrollArea(sidePanel_, body_);
    // In the wide layout, the side panel scrolls inside a column of fixed width, and the connect
    // block takes the rest.
    sideScroll_->setFixedWidth(app::MainScreen::kSidePanelWidth);
    row->addWidget(sideScroll_);
    sideKeys_ = new FocusColumn(sideScroll_, sidePanel_);
    // Left from the side panel sends focus back to the connect button.
    sideKeys_->setBack([this] { button_->setFocus(Qt::TabFocusReason); });
  } else {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(connectBlock_);
    column->addWidget(sidePanel_);
    // In one column, the side panel gets equal side margins to line up with the connect block.
    sidePanel_->layout()->setContentsMargins(space(3), space(1), space(3), space(3));
    pageScroll_ = makeScrollArea(page, body_);
    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageScroll_);
    auto* pull = new PullToRefresh(pageScroll_);
    // The pull gesture on the page asks the model to refresh.
    connect(pull, &PullToRefresh::refreshRequested, &model_, &app::MainScreen::pullToRefresh);
  }
  // The wide margins are set again because the one-column branch may have changed them on an
  // earlier call.
  if (wide) sidePanel_->layout()->setContentsMargins(space(1), space(2), space(3), space(3));
  // Both blocks were reparented, which hides them in Qt, so they must be shown again.
  connectBlock_->show();
  sidePanel_->show();
  fitButton();
}

void MainScreenView::fitButton() {
  if (!wide_) {
    button_->setDiameter(kNarrowButton);
    return;
  }
  // Only the wide layout sizes the button from the body's height; one column uses a fixed 180 px.
  button_->setDiameter(app::MainScreen::buttonSize(body_->height()));
}

void MainScreenView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyLayout(app::MainScreen::isWide(width()));
  // fitButton runs on every resize, because the body's height can change without the layout
  // switching.
  fitButton();
}

void MainScreenView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), colors().background);
}

bool MainScreenView::eventFilter(QObject* watched, QEvent* event) {
  // Right on the connect button moves into the side panel only in the wide layout. The key is
  // consumed even when the panel has no control to focus.
  if (watched == button_ && event->type() == QEvent::KeyPress && wide_ && sideKeys_ &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Right) {
    sideKeys_->focusFirst();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MainScreenView::pressConnect() {
  // When the model's pressConnect returns true, the press is done; otherwise focus moves to the
  // side panel.
  if (model_.pressConnect()) return;
  if (sideKeys_) {
    sideKeys_->focusFirst();
    return;
  }
  // One column: the first control below the connect block.
  for (QWidget* child : sidePanel_->findChildren<QWidget*>()) {
    if (child->focusPolicy() & Qt::TabFocus && child->isVisibleTo(sidePanel_)) {
      child->setFocus(Qt::TabFocusReason);
      if (pageScroll_) pageScroll_->ensureWidgetVisible(child);
      return;
    }
  }
}

void MainScreenView::render() {
  const Link link = model_.link();
  pill_->set(model_.pillText(), pillTone(link));
  // Connecting and stuck both show the working ring; off and any other state show none.
  const auto ring = link == Link::on                                  ? ConnectButton::Ring::on
                    : link == Link::connecting || link == Link::stuck ? ConnectButton::Ring::working
                                                                      : ConnectButton::Ring::none;
  // Off and connecting share the primary tone, on is success, and stuck is warning.
  const Tone tone = link == Link::on      ? Tone::success
                    : link == Link::stuck ? Tone::warning
                                          : Tone::primary;
  button_->setLook(ring, tone, model_.buttonLabel(), model_.buttonActive());
  stateLine_->setText(model_.stateLine());
  renderTraffic();
  checkButton_->setVisible(model_.checkButtonVisible());
  const QString error = model_.offError();
  offError_->setText(error);
  // An empty error text hides the line, so it takes no space.
  offError_->setVisible(!error.isEmpty());
  renderAccessCard();
}

void MainScreenView::renderTraffic() {
  const bool show = model_.trafficVisible();
  // The text and the chart are refreshed only while traffic is shown.
  if (show) {
    speedLine_->setText(model_.speedLine());
    chart_->setSamples(model_.traffic().history());
    volumeLine_->setText(model_.volumeLine());
  }
  // The fade runs only when visibility changes, so repeated renders while connected do not restart
  // it.
  if (show == trafficShown_) return;
  trafficShown_ = show;
  trafficAnimation_->stop();
  trafficGroup_->setVisible(show);
  if (show) {
    // Opacity is set to 0 before the animation starts, so the group never flashes at full opacity.
    trafficFade_->setOpacity(0);
    trafficAnimation_->start();
  }
}

void MainScreenView::renderAccessCard() {
  const app::AccessCard card = model_.accessCard();
  const QString shown = describe(card);
  // The busy flags are left out of the fingerprint, so a change in busy alone keeps the card. Its
  // buttons are matched to the specs by index in findChildren order, up to the shorter of the two
  // counts.
  if (card_ && shown == cardShown_) {
    // Only the busy flags change without a new card.
    const auto buttons = card_->findChildren<ActionButton*>();
    for (size_t i = 0; i < card.buttons.size() && i < static_cast<size_t>(buttons.size()); ++i) {
      buttons[static_cast<int>(i)]->setBusy(card.buttons[i].busy);
    }
    return;
  }
  cardShown_ = shown;
  if (card_) {
    // deleteLater is used because this render can run inside a click handler of one of the old
    // card's own buttons, which calls model_.activate. Hiding first takes the card off screen at
    // once.
    card_->hide();
    card_->deleteLater();
    card_ = nullptr;
  }
  // cardShown_ is already updated, so a none card is not processed again until the fingerprint
  // changes.
  if (card.kind == app::AccessCard::Kind::none) return;

  card_ = new Card(sidePanel_);
  QVBoxLayout* column = card_->column();
  // The top row appears only when there is a heading or a badge; the badge is always drawn in the
  // success tone.
  if (!card.heading.isEmpty() || !card.badge.isEmpty()) {
    auto* top = new QHBoxLayout;
    top->addWidget(new Text(card.heading, TextStyle::overline, Tone::muted, card_));
    top->addStretch(1);
    if (!card.badge.isEmpty()) {
      auto* badge = new Pill(card_);
      badge->set(card.badge, Tone::success);
      top->addWidget(badge);
    }
    column->addLayout(top);
  }
  if (!card.title.isEmpty()) {
    auto* title = new Text(card.title, TextStyle::title, Tone::normal, card_);
    title->setWordWrap(true);
    column->addWidget(title);
  }
  if (!card.text.isEmpty()) {
    auto* text = new Text(card.text, TextStyle::body, Tone::muted, card_);
    text->setWordWrap(true);
    column->addWidget(text);
  }
  for (const app::CardRow& row : card.rows) {
    auto* line = new QHBoxLayout;
    line->addWidget(new Text(row.label, TextStyle::body, Tone::muted, card_));
    line->addStretch(1);
    auto* value = new Text(row.value, TextStyle::bodyStrong, Tone::normal, card_);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(value);
    column->addLayout(line);
  }
  if (card.endlessProgress) column->addWidget(new ProgressBar(card_));
  // A small gap separates the buttons from the content above, and only when there are buttons.
  if (!card.buttons.empty()) column->addSpacing(space(0.5));
  for (const app::CardButton& spec : card.buttons) {
    auto* button = new ActionButton(
        spec.label, iconByName(spec.icon),
        spec.primary ? ActionButton::Variant::primary : ActionButton::Variant::secondary, card_);
    button->setBusy(spec.busy);
    // The lambda holds a copy of the whole button spec, which model_.activate receives on each
    // trigger.
    connect(button, &ActionButton::triggered, this, [this, spec] { model_.activate(spec); });
    column->addWidget(button);
  }
  // The card is added to its slot only after it is filled, below the update slot and above the
  // tiles.
  cardSlot_->addWidget(card_);
}

QString MainScreenView::pillText() const {
  return pill_->text();
}

QString MainScreenView::stateLine() const {
  return stateLine_->text();
}

QString MainScreenView::messageText() const {
  return messages_->text();
}

QWidget* MainScreenView::accessCard() const {
  return card_;
}

}  // namespace ui
