// Writing to the operator's support: one request with the user's words and this device's
// diagnosis report. The help, connection check and settings screens are opened with a Support.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "app/model/account_client.h"
#include "app/model/tunnel_status.h"

namespace app {

class AppCore;

class Support {
 public:
  // `status` gives the tunnel's last status; `deviceName` is the device's name in the account
  // (the last access answer's "name"), empty when it has none.
  Support(AppCore& core, AccountClient client, std::function<TunnelStatus()> status,
          QString deviceName);

  // The diagnosis report from what is stored now.
  QString report(const QStringList& extraLines = {}) const;
  // Posts the text with "app" true and the report with `extraLines`; `done` gets the answer.
  void send(const QString& text, const QStringList& extraLines, QObject* context,
            ApiCallback done) const;

  const AccountClient& client() const { return client_; }
  const QString& deviceName() const { return deviceName_; }
  TunnelStatus status() const { return status_ ? status_() : TunnelStatus(); }
  AppCore& core() const { return *core_; }

 private:
  AppCore* core_;
  AccountClient client_;
  std::function<TunnelStatus()> status_;
  QString deviceName_;
};

}  // namespace app
