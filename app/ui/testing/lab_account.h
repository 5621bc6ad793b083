// The lab's account server in the test's own process, on a free loopback port, with one device
// signed in by an invitation: for screen tests that talk to the real emulator.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "base/clock.h"
#include "lab/account_server/server.h"

namespace ui::testing {

class LabAccount {
 public:
  // Starts the server; qFatal when it cannot.
  LabAccount();

  QStringList bases() const { return {base_, base_}; }
  const QString& token() const { return token_; }
  // The signed-in account's id in the server's state.
  const std::string& account() const { return account_; }
  lab::Model& model() { return server_->model(); }
  lab::AccountServer& server() { return *server_; }

 private:
  std::unique_ptr<lab::AccountServer> server_;
  QString base_;
  QString token_;
  std::string account_;
};

}  // namespace ui::testing
