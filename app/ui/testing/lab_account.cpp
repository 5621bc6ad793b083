/*
 * Starts the account server on a loopback port that the OS picks (port 0). It then signs a device
 * in by handing a freshly made invitation code straight to the model's login route, and keeps the
 * returned token and account id.
 */
#include "app/ui/testing/lab_account.h"

#include <QtGlobal>

#include "app/model/testing/app_fixture.h"

namespace ui::testing {

LabAccount::LabAccount() {
  lab::Offer offer;
  offer.conf = app::testing::kSampleConf.toStdString();
  offer.ports = {"51821", "51822"};
  offer.fb = nullptr;
  auto server = lab::AccountServer::start({"127.0.0.1:0"}, offer, base::systemClock());
  if (!server) qFatal("the lab's account server did not start: %s", server.error().text().c_str());
  server_ = std::move(*server);
  base_ = QStringLiteral("http://127.0.0.1:%1").arg(server_->ports().front());
  const auto code = model().newInvite();
  if (!code) qFatal("no invitation: %s", code.error().text().c_str());
  const lab::Reply reply = model().handle(
      {"POST", "/vb/login/invite", "", base::Json{{"code", *code}}.dump(), {}, "", "127.0.0.1"});
  // A reply without a token yields an empty string, which the check below turns into qFatal, as it
  // does an unknown account.
  token_ = QString::fromStdString(reply.body.value("token", ""));
  account_ = model().accountOf(token_.toStdString()).value_or("");
  if (token_.isEmpty() || account_.empty()) qFatal("the invitation did not sign in");
}

}  // namespace ui::testing
