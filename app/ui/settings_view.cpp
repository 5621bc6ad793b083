/*
 * Builds the settings page as a column of headed sections and keeps it in step with an
 * app::SettingsScreen model. Each build method adds one section through addSection, which records
 * the section's box with its heading so render can show or hide a whole section by heading. Edits
 * and clicks go straight to the model; the model's changed signal calls render, which writes the
 * model's state back into every control. The segmented-control and switch handlers also call
 * render themselves, so a choice the model refuses is put back. The model is created only after
 * all controls exist, because render reads and writes them.
 */
#include "app/ui/settings_view.h"

#include <QVBoxLayout>

#include "app/ui/action_button.h"
#include "app/ui/card.h"
#include "app/ui/dialog.h"
#include "app/ui/message_bar.h"
#include "app/ui/page_column.h"
#include "app/ui/progress_bar.h"
#include "app/ui/segmented_control.h"
#include "app/ui/switch_row.h"
#include "app/ui/text.h"
#include "app/ui/text_field.h"

namespace ui {
namespace {

// These headings are also the keys of render's visibility table and the strings returned by
// shownSections, so changing a heading's text changes both.
const QString kDevice = QStringLiteral("Это устройство");
const QString kProtection = QStringLiteral("Защита");
const QString kServer = QStringLiteral("Сервер");
const QString kSites = QStringLiteral("Сайты напрямую");
const QString kSupport = QStringLiteral("Поддержка");
const QString kFamily = QStringLiteral("Близкие");
const QString kAccount = QStringLiteral("Аккаунт");

Text* paragraph(const QString& text, QWidget* parent, Tone tone = Tone::muted) {
  auto* label = new Text(text, TextStyle::body, tone, parent);
  label->setWordWrap(true);
  return label;
}

// A text field's contents follow the model without moving the cursor while they agree.
void showText(TextField* field, const QString& text) {
  // Typing has already copied the text into the model, so the two agree and the field is left
  // alone, which keeps the cursor where it is.
  if (field->text() != text) field->setText(text);
}

}  // namespace

SettingsView::SettingsView(app::SettingsScreen::Opener opener, QWidget* over)
    : OverlayScreen(over) {
  QVBoxLayout* column = buildPageColumn(this, QStringLiteral("Настройки"), kMaxWidth);
  progress_ = new ProgressBar;
  // No fraction is set; render shows the bar only while the model is not yet loaded.
  progress_->setProgress(std::nullopt);
  column->addSpacing(space(2));
  column->addWidget(progress_);
  buildDevice(column);
  buildProtection(column);
  buildServer(column);
  buildSites(column);
  buildSupport(column);
  buildInvitation(column);
  buildAccount(column);
  column->addStretch(1);

  // The message bar has to exist before the model so the message connection has a receiver.
  messages_ = new MessageBar(this);
  // Made after the view's controls, so its first load's answer finds them.
  model_ = std::make_unique<app::SettingsScreen>(std::move(opener));
  connect(model_.get(), &app::SettingsScreen::changed, this, &SettingsView::render);
  connect(model_.get(), &app::SettingsScreen::message, messages_, &MessageBar::showMessage);
  connect(model_.get(), &app::SettingsScreen::invited, this, &SettingsView::showCode);
  connect(model_.get(), &app::SettingsScreen::closeRequested, this, &OverlayScreen::closeScreen);
  // The first render runs before any changed signal, so every section starts hidden behind the
  // progress bar until loading ends.
  render();
}

SettingsView::~SettingsView() = default;

// A section in a box of its own, so it can be hidden with its heading.
QVBoxLayout* SettingsView::addSection(QVBoxLayout* column, const QString& heading) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(space(1));
  column->addWidget(box);
  // render finds this box again by its heading.
  sections_.push_back({box, heading});
  // The qualified call reaches the free ui::addSection rather than this member; the card layout it
  // returns inside the box is where the controls go.
  return ui::addSection(layout, heading);
}

void SettingsView::buildDevice(QVBoxLayout* column) {
  QVBoxLayout* card = addSection(column, kDevice);
  labelField_ = new TextField({.placeholder = QStringLiteral("Например, телефон мамы"),
                               .maxLength = app::SettingsScreen::kMaxLabelLength});
  saveLabel_ = new ActionButton(QStringLiteral("Сохранить название"));
  card->addWidget(labelField_);
  card->addWidget(saveLabel_, 0, Qt::AlignLeft);
  // Every keystroke copies the text into the model; nothing is stored until the save button is
  // pressed.
  connect(labelField_, &TextField::textChanged, this,
          [this] { model_->setLabelText(labelField_->text()); });
  connect(saveLabel_, &ActionButton::triggered, this, [this] { model_->saveLabel(); });
}

void SettingsView::buildProtection(QVBoxLayout* column) {
  QVBoxLayout* card = addSection(column, kProtection);
  std::vector<SegmentedControl::Segment> segments;
  // Segments follow the order of kProtectionModes, so a segment index maps straight back to its
  // key, both here and in render.
  for (const app::ProtectionMode& mode : app::kProtectionModes)
    segments.push_back({QString::fromUtf8(mode.label), std::nullopt});
  modes_ = new SegmentedControl(std::move(segments));
  home_ = new SwitchRow(QStringLiteral("Домашняя сеть"),
                        QStringLiteral("Принтер, приставка и трансляция на ТВ работают при "
                                       "включённом VPN"));
  card->addWidget(modes_);
  card->addSpacing(space(1));
  card->addWidget(home_);
  connect(modes_, &SegmentedControl::selected, this, [this](int index) {
    model_->chooseMode(QString::fromUtf8(app::kProtectionModes[index].key));
    render();  // an ignored choice puts the highlight back
  });
  // As with the modes, the render afterwards puts the switch back if the model did not take the
  // change.
  connect(home_, &QAbstractButton::clicked, this, [this](bool on) {
    model_->setHomeNetwork(on);
    render();
  });
}

void SettingsView::buildServer(QVBoxLayout* column) {
  QVBoxLayout* card = addSection(column, kServer);
  card->addWidget(paragraph(
      QStringLiteral("Обычно лучший выбирается сам. Если где-то медленно, попробуйте другой."),
      nullptr));
  // renderServers empties and refills this holder whenever the server list changes.
  serverSlot_ = new QVBoxLayout;
  serverSlot_->setContentsMargins(0, 0, 0, 0);
  card->addLayout(serverSlot_);
}

void SettingsView::buildSites(QVBoxLayout* column) {
  QVBoxLayout* card = addSection(column, kSites);
  card->addWidget(paragraph(QStringLiteral("Сайты, которые должны видеть вас как обычно, без "
                                           "защиты: банки, госуслуги, маркетплейсы. По одному в "
                                           "строке."),
                            nullptr));
  sitesField_ = new TextField({.placeholder = QStringLiteral("sberbank.ru\ngosuslugi.ru"),
                               .minLines = 2,
                               .maxLines = 6,
                               .hints = Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase,
                               .monospace = true});
  saveSites_ = new ActionButton(QStringLiteral("Сохранить сайты"));
  card->addWidget(sitesField_);
  card->addWidget(saveSites_, 0, Qt::AlignLeft);
  connect(sitesField_, &TextField::textChanged, this,
          [this] { model_->setSitesText(sitesField_->text()); });
  connect(saveSites_, &ActionButton::triggered, this, [this] { model_->saveSites(); });
}

void SettingsView::buildSupport(QVBoxLayout* column) {
  QVBoxLayout* card = addSection(column, kSupport);
  check_ = new ActionButton(QStringLiteral("Проверить связь"), icon::networkCheck);
  card->addWidget(check_, 0, Qt::AlignLeft);
  card->addWidget(paragraph(
      QStringLiteral("Опишите, что не так. Ответит человек, обычно в течение часа."), nullptr));
  supportField_ =
      new TextField({.placeholder = QStringLiteral("Что случилось, на каком устройстве"),
                     .minLines = 3,
                     .maxLines = 6});
  send_ = new ActionButton(QStringLiteral("Отправить"), icon::send, ActionButton::Variant::primary);
  card->addWidget(supportField_);
  card->addWidget(send_, 0, Qt::AlignLeft);
  // The model does not handle this; the press is passed on as the view's own checkRequested
  // signal.
  connect(check_, &ActionButton::triggered, this, &SettingsView::checkRequested);
  connect(supportField_, &TextField::textChanged, this,
          [this] { model_->setSupportText(supportField_->text()); });
  connect(send_, &ActionButton::triggered, this, [this] { model_->sendSupport(); });
}

void SettingsView::buildInvitation(QVBoxLayout* column) {
  QVBoxLayout* card = addSection(column, kFamily);
  card->addWidget(paragraph(
      QStringLiteral("Пригласите близкого: он установит orbisel и войдёт по коду. Его устройство "
                     "займёт свободное место в вашем доступе, оплата и ваши устройства ему не "
                     "видны."),
      nullptr));
  invite_ = new ActionButton(QStringLiteral("Пригласить"), icon::addPeople);
  card->addWidget(invite_, 0, Qt::AlignLeft);
  connect(invite_, &ActionButton::triggered, this, [this] { model_->invite(); });
}

void SettingsView::buildAccount(QVBoxLayout* column) {
  QVBoxLayout* card = addSection(column, kAccount);
  // Starts empty; render fills it with the model's account line.
  accountLine_ = paragraph({}, nullptr, Tone::normal);
  card->addWidget(accountLine_);
  card->addWidget(new Text(app::SettingsScreen::versionLine(), TextStyle::caption, Tone::muted));
  signOut_ = new ActionButton(QStringLiteral("Выйти"));
  card->addWidget(signOut_, 0, Qt::AlignLeft);
  connect(signOut_, &ActionButton::triggered, this, [this] { model_->signOut(); });
}

void SettingsView::render() {
  // Nothing is drawn until model_ exists.
  if (!model_) return;
  const app::SettingsScreen& m = *model_;
  const bool loaded = m.loaded();
  progress_->setVisible(!loaded);
  const bool device = m.deviceSectionsShown();
  const bool servers = !m.serverChoices().empty();
  // The three device sections share one flag, Support and Account are always allowed, and Server
  // needs at least one choice; a heading missing from the table reads as false.
  const QHash<QString, bool> shown{
      {kDevice, device}, {kProtection, device},          {kServer, servers}, {kSites, device},
      {kSupport, true},  {kFamily, m.invitationShown()}, {kAccount, true}};
  // A section is visible only once loading is done and its flag allows it.
  for (const Section& section : sections_)
    section.box->setVisible(loaded && shown.value(section.heading));

  showText(labelField_, m.labelText());
  showText(sitesField_, m.sitesText());
  showText(supportField_, m.supportText());
  int mode = -1;  // a mode this app does not know highlights none
  for (int i = 0; i < modes_->count(); ++i)
    if (m.protectionMode() == QString::fromUtf8(app::kProtectionModes[i].key)) mode = i;
  // setCurrent does not emit selected, so syncing the highlight here never calls back into the
  // model.
  modes_->setCurrent(mode);
  home_->setChecked(m.homeNetwork());
  renderServers();
  accountLine_->setText(m.accountLine());

  const bool busy = m.busy();
  modes_->setEnabled(!busy);
  home_->setEnabled(!busy);
  if (servers_) servers_->setEnabled(!busy);
  // While the model is busy the choice controls are disabled and these buttons show their busy
  // state.
  for (ActionButton* button : {saveLabel_, saveSites_, send_, invite_}) button->setBusy(busy);
}

// The server row is made anew only when the choices themselves change.
void SettingsView::renderServers() {
  const std::vector<app::ServerChoice> choices = model_->serverChoices();
  QStringList labels;
  // The key and the label are joined with a tab, so a change in either one counts as a new list
  // and rebuilds the control.
  for (const app::ServerChoice& choice : choices) labels << choice.key + u'\t' + choice.label;
  if (labels != serversShown_) {
    serversShown_ = labels;
    clearLayout(serverSlot_);
    // The pointer is cleared with the old row so that render's setEnabled never reaches the
    // control that was removed.
    servers_ = nullptr;
    if (!choices.empty()) {
      std::vector<SegmentedControl::Segment> segments;
      for (const app::ServerChoice& choice : choices) segments.push_back({choice.label, {}});
      servers_ = new SegmentedControl(std::move(segments));
      serverSlot_->addWidget(servers_);
      connect(servers_, &SegmentedControl::selected, this, [this](int index) {
        model_->chooseServer(index);
        render();
      });
    }
  }
  // The selection is synced on every render, including when the row was not rebuilt; setCurrent
  // ignores an index outside the list and takes -1 as no highlight.
  if (servers_) servers_->setCurrent(model_->currentServer());
}

// Shows the code at display size in a monospace font, selectable by mouse and keyboard, in a
// dialog with one button.
void SettingsView::showCode(const QString& code) {
  dialog_ = new Dialog(this, QStringLiteral("Код приглашения"));
  auto* codeText = new Text(code, TextStyle::display, Tone::normal);
  codeText->setFont(monospaceFont(fontFor(TextStyle::display).pixelSize()));
  codeText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  codeText->setAlignment(Qt::AlignCenter);
  dialog_->content()->addWidget(codeText);
  dialog_->content()->addWidget(
      paragraph(QStringLiteral("Текст с ссылкой и кодом скопирован: вставьте его в сообщение "
                               "близкому. Код действует неделю, один раз."),
                nullptr, Tone::normal));
  dialog_->addButton(QStringLiteral("Готово"));
  dialog_->open();
}

bool SettingsView::loading() const {
  return !model_->loaded();
}

QStringList SettingsView::shownSections() const {
  QStringList headings;
  // isHidden reflects only an explicit hide, so the list is right even while the view itself is
  // not on screen.
  for (const Section& section : sections_)
    if (!section.box->isHidden()) headings << section.heading;
  return headings;
}

QString SettingsView::messageText() const {
  return messages_->text();
}

}  // namespace ui
