// The settings screen, drawn over its model: the title bar, a progress indicator until the first
// load, then one column of sections at most 560 px wide, the message bar and the invitation's
// code dialog. It opens over the main screen and owns its model.
#pragma once

#include <QPointer>
#include <QStringList>
#include <memory>
#include <vector>

#include "app/model/settings_screen.h"
#include "app/ui/dialog.h"
#include "app/ui/overlay_screen.h"

class QVBoxLayout;

namespace ui {

class ActionButton;
class MessageBar;
class ProgressBar;
class SegmentedControl;
class SwitchRow;
class Text;
class TextField;

class SettingsView : public OverlayScreen {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 560;

  SettingsView(app::SettingsScreen::Opener opener, QWidget* over);
  ~SettingsView() override;

  // What the screen shows, for tests and the screenshots.
  app::SettingsScreen& model() const { return *model_; }
  bool loading() const;
  QStringList shownSections() const;  // the headings, top to bottom
  QString messageText() const;
  Dialog* codeDialog() const { return dialog_.data(); }
  TextField* labelField() const { return labelField_; }
  ActionButton* saveLabelButton() const { return saveLabel_; }
  SegmentedControl* modeTabs() const { return modes_; }
  SwitchRow* homeSwitch() const { return home_; }
  SegmentedControl* serverTabs() const { return servers_; }
  TextField* sitesField() const { return sitesField_; }
  ActionButton* saveSitesButton() const { return saveSites_; }
  ActionButton* checkButton() const { return check_; }
  TextField* supportField() const { return supportField_; }
  ActionButton* sendButton() const { return send_; }
  ActionButton* inviteButton() const { return invite_; }
  Text* accountLine() const { return accountLine_; }
  ActionButton* signOutButton() const { return signOut_; }

 signals:
  // "Проверить связь": the connection check for this device.
  void checkRequested();

 private:
  struct Section {
    QWidget* box;
    QString heading;
  };
  QVBoxLayout* addSection(QVBoxLayout* column, const QString& heading);
  void buildDevice(QVBoxLayout* column);
  void buildProtection(QVBoxLayout* column);
  void buildServer(QVBoxLayout* column);
  void buildSites(QVBoxLayout* column);
  void buildSupport(QVBoxLayout* column);
  void buildInvitation(QVBoxLayout* column);
  void buildAccount(QVBoxLayout* column);
  void render();
  void renderServers();
  void showCode(const QString& code);

  std::unique_ptr<app::SettingsScreen> model_;
  std::vector<Section> sections_;
  ProgressBar* progress_ = nullptr;
  TextField* labelField_ = nullptr;
  ActionButton* saveLabel_ = nullptr;
  SegmentedControl* modes_ = nullptr;
  SwitchRow* home_ = nullptr;
  QVBoxLayout* serverSlot_ = nullptr;
  SegmentedControl* servers_ = nullptr;
  QStringList serversShown_;
  TextField* sitesField_ = nullptr;
  ActionButton* saveSites_ = nullptr;
  ActionButton* check_ = nullptr;
  TextField* supportField_ = nullptr;
  ActionButton* send_ = nullptr;
  ActionButton* invite_ = nullptr;
  Text* accountLine_ = nullptr;
  ActionButton* signOut_ = nullptr;
  MessageBar* messages_ = nullptr;
  QPointer<Dialog> dialog_;
};

}  // namespace ui
