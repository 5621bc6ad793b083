// The settings screen as state and texts: this device's name, protection mode and home network,
// the account's server choice, the bypass sites, the support form, the invitation and the
// account line. Every change is one account-server request; one action runs at a time.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/model/account_client.h"

namespace app {

struct ServerChoice {
  QString key;    // "0" for the automatic choice, else the server's number as text
  QString label;  // "Авто", "Сервер 2", "Сервер 2\n45 мс"
};

struct ProtectionMode {
  const char* key;
  const char* label;
};
inline constexpr ProtectionMode kProtectionModes[] = {
    {"std", "Обычный"}, {"ads", "Без рекламы"}, {"kids", "Детский"}};

class SettingsScreen : public QObject {
  Q_OBJECT
 public:
  // Sends a support request with the user's words for this device.
  using SendSupport = std::function<void(const QString& text, QObject* context, ApiCallback done)>;

  // What the opener hands over.
  struct Opener {
    AccountClient client;
    QString deviceName;             // the last access answer's "name"; empty when there is none
    std::function<void()> refresh;  // a quiet access refresh
    std::function<void()> signOut;
    SendSupport sendSupport;
  };

  static constexpr int kMaxLabelLength = 40;
  static constexpr int kMinSupportLength = 3;

  // Starts the first load at once.
  explicit SettingsScreen(Opener opener, QObject* parent = nullptr);

  // ---- state
  bool loaded() const { return account_.has_value(); }
  bool busy() const { return busy_; }
  const QString& protectionMode() const { return mode_; }
  bool homeNetwork() const { return homeNetwork_; }
  const QString& labelText() const { return label_; }
  const QString& sitesText() const { return sites_; }
  const QString& supportText() const { return support_; }
  void setLabelText(const QString& text) { label_ = text.left(kMaxLabelLength); }
  void setSitesText(const QString& text) { sites_ = text; }
  void setSupportText(const QString& text) { support_ = text; }

  // ---- what is shown
  // The device's name, protection and sites sections.
  bool deviceSectionsShown() const { return loaded() && deviceRecord_.has_value(); }
  // Empty: no server section.
  std::vector<ServerChoice> serverChoices() const;
  // The highlighted server choice; -1 when none has the chosen key.
  int currentServer() const;
  bool invitationShown() const;
  QString accountLine() const;
  static QString versionLine();

  // ---- actions (each ignored while another runs)
  void saveLabel();
  void chooseMode(const QString& mode);
  void setHomeNetwork(bool on);
  void chooseServer(int index);
  void saveSites();
  void sendSupport();
  void invite();
  // Closes the screen first, then signs out.
  void signOut();

 signals:
  void changed();
  // A text for the message bar (4 s).
  void message(const QString& text);
  // The invitation is on the clipboard: show its code.
  void invited(const QString& code);
  void closeRequested();

 private:
  using Finish = std::function<void()>;
  // Sets busy, runs the action, which calls `finish` once its requests are done.
  void run(std::function<void(Finish finish)> action);
  // One request of an action: `ok` gets the answer; an ApiError is shown and ends the action.
  void request(const QString& path, std::optional<QJsonObject> body, Finish finish,
               std::function<void(const QJsonObject&)> ok);
  void load(Finish done);
  void apply(const QJsonObject& account);
  void saveOptions();

  Opener opener_;
  std::optional<QJsonObject> account_;
  std::optional<QJsonObject> deviceRecord_;
  QString mode_ = QStringLiteral("std");
  bool homeNetwork_ = false;
  bool busy_ = false;
  QString label_;
  QString support_;
  QString sites_;
};

// The clipboard text of an invitation.
QString invitationText(const QString& link, const QString& code);

}  // namespace app
