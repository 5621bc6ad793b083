/*
 * Builds the connection-check overlay and mirrors an app::ConnectionCheck model into it. The
 * constructor lays out a card with two grid rows per step (icon and title, then a wrapped detail),
 * a verdict text and two buttons. Only then does it create the model, because render() writes into
 * those widgets. render() rereads the whole model on every changed signal, while the buttons
 * forward triggered to run and sendReport. The remaining getters read back what the widgets show.
 */
#include "app/ui/check_screen_view.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "app/ui/action_button.h"
#include "app/ui/card.h"
#include "app/ui/message_bar.h"
#include "app/ui/page_column.h"
#include "app/ui/text.h"

namespace ui {
namespace {

using app::StepState;

// The switch lists every value; the trailing return covers values outside the enum.
char16_t iconFor(StepState state) {
  switch (state) {
    case StepState::wait:
      return icon::moreHoriz;
    case StepState::ok:
      return icon::checkCircle;
    case StepState::warn:
      return icon::error;
    case StepState::bad:
      return icon::cancel;
  }
  return icon::moreHoriz;
}

Tone toneFor(StepState state) {
  switch (state) {
    case StepState::wait:
      return Tone::muted;
    case StepState::ok:
      return Tone::success;
    case StepState::warn:
      return Tone::warning;
    case StepState::bad:
      return Tone::danger;
  }
  return Tone::muted;
}

constexpr int kIconSize = 24;

}  // namespace

CheckScreenView::CheckScreenView(app::Support support, QWidget* over,
                                 std::unique_ptr<app::InternetProbe> probe)
    : OverlayScreen(over) {
  QVBoxLayout* column = buildPageColumn(this, QStringLiteral("Проверка связи"), kMaxWidth);
  auto* card = new Card;
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(space(1.5));
  grid->setVerticalSpacing(space(0.5));
  const app::CheckSteps titles = app::freshSteps();
  // titles is indexed with the same i, so freshSteps() must hold at least as many steps as rows_.
  for (int i = 0; i < int(rows_.size()); ++i) {
    Row& row = rows_[i];
    row.icon = new Text({}, TextStyle::body, Tone::muted, card);
    row.icon->setFont(iconFont(kIconSize));
    row.icon->setFixedWidth(kIconSize);
    row.detail = new Text({}, TextStyle::caption, Tone::muted, card);
    row.detail->setWordWrap(true);
    // Step i uses grid rows 2i and 2i+1: step 2 takes rows 4 and 5. The icon is top-aligned next
    // to the title.
    grid->addWidget(row.icon, 2 * i, 0, Qt::AlignTop);
    grid->addWidget(new Text(titles[i].title, TextStyle::bodyStrong, Tone::normal, card), 2 * i, 1);
    grid->addWidget(row.detail, 2 * i + 1, 1);
    // A detail row may have zero height, so a hidden detail leaves no gap.
    grid->setRowMinimumHeight(2 * i + 1, 0);
  }
  card->column()->addLayout(grid);
  column->addWidget(card);

  verdict_ = new Text({}, TextStyle::title, Tone::normal);
  verdict_->setWordWrap(true);
  verdict_->setContentsMargins(space(1), space(2), space(1), space(1));
  column->addWidget(verdict_);
  again_ = new ActionButton(QStringLiteral("Проверить ещё раз"), icon::refresh);
  report_ = new ActionButton(QStringLiteral("Отправить отчёт в поддержку"), icon::send,
                             ActionButton::Variant::primary);
  column->addWidget(again_, 0, Qt::AlignLeft);
  column->addWidget(report_, 0, Qt::AlignLeft);
  column->addStretch(1);
  // The message bar is a child of the screen itself, not an item in the column.
  messages_ = new MessageBar(this);

  // Made after the controls: the check starts at once and renders into them.
  model_ = std::make_unique<app::ConnectionCheck>(std::move(support), std::move(probe));
  connect(model_.get(), &app::ConnectionCheck::changed, this, &CheckScreenView::render);
  connect(model_.get(), &app::ConnectionCheck::message, messages_, &MessageBar::showMessage);
  connect(again_, &ActionButton::triggered, model_.get(), &app::ConnectionCheck::run);
  connect(report_, &ActionButton::triggered, model_.get(), &app::ConnectionCheck::sendReport);
  // Renders once explicitly, so the widgets show the model's state even if it changed before these
  // connections were made.
  render();
}

CheckScreenView::~CheckScreenView() = default;

void CheckScreenView::render() {
  const app::CheckSteps& steps = model_->steps();
  for (int i = 0; i < int(rows_.size()); ++i) {
    const app::CheckStep& step = steps[i];
    rows_[i].icon->setText(iconText(iconFor(step.state)));
    rows_[i].icon->setTone(toneFor(step.state));
    rows_[i].detail->setText(step.detail);
    // An empty detail hides its row.
    rows_[i].detail->setVisible(!step.detail.isEmpty());
  }
  const std::optional<QString>& verdict = model_->verdict();
  verdict_->setText(verdict.value_or(QString()));
  verdict_->setVisible(verdict.has_value());
  const bool running = model_->running();
  again_->setBusy(running);
  // While a check runs, "again" is busy and disabled. "Report" is busy, but whether it is enabled
  // comes from canSendReport alone.
  again_->setEnabled(!running);
  report_->setBusy(running);
  report_->setEnabled(model_->canSendReport());
  report_->setLabel(model_->reportSent() ? QStringLiteral("Отчёт отправлен")
                                         : QStringLiteral("Отправить отчёт в поддержку"));
}

QString CheckScreenView::iconOf(int step) const {
  // at() throws std::out_of_range for any step outside 0 to 4.
  return rows_.at(step).icon->text();
}

QString CheckScreenView::detailOf(int step) const {
  return rows_.at(step).detail->text();
}

QString CheckScreenView::verdictText() const {
  // isVisibleTo(this) ignores whether the screen itself is shown, so tests get the verdict text
  // from a hidden screen too.
  return verdict_->isVisibleTo(this) ? verdict_->text() : QString();
}

QString CheckScreenView::messageText() const {
  return messages_->text();
}

}  // namespace ui
