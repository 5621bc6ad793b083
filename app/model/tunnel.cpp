/*
 * Runs each bridge call on a worker pool and hands the result back through runInBackground, which
 * delivers it on the UI thread while the context lives. Commands (connect, disconnect, update)
 * share the command pool; status reads have a pool and a counter of their own, so a hanging read
 * never delays a command. Each worker lambda captures a copy of bridge_ rather than this, and each
 * result callback reaches the Tunnel only through a QPointer, so a Tunnel destroyed meanwhile is
 * skipped instead of touched.
 */
#include "app/model/tunnel.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "app/model/background.h"

namespace app {

std::expected<QByteArray, QString> fallbackWithHint(const QString& fb, const QString& hint) {
  const QByteArray bytes = fb.toUtf8();
  // Any hint other than "fb", or an empty description, passes the UTF-8 bytes through without
  // checking that they are JSON.
  if (hint != QLatin1String("fb") || fb.isEmpty()) return bytes;
  // ordered: the service receives the members in the order the account server gave them
  auto object = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
  // Parsing runs with exceptions off, so bad JSON comes back as a discarded value; "[1]" parses
  // but is not an object, so it is refused too.
  if (object.is_discarded() || !object.is_object()) {
    return std::unexpected(QStringLiteral("описание резервного канала повреждено"));
  }
  // Assignment replaces an existing hint in place or appends a new one last, e.g.
  // {"hint":"x","a":1} becomes {"hint":"fb","a":1}.
  object["hint"] = "fb";
  // dump() with no indent writes compact JSON, so the input's spacing is not kept.
  const std::string text = object.dump();
  return QByteArray(text.data(), qsizetype(text.size()));
}

Tunnel::Tunnel(QString bridgePath, const base::Clock& clock, QObject* parent)
    : QObject(parent), bridge_(std::move(bridgePath)), clock_(clock) {
  // The status pool's thread cap matches the counter cap in readStatus, so every admitted read
  // starts at once.
  statusPool_.setMaxThreadCount(kStatusReads);
  commandPool_.setMaxThreadCount(kCommandWorkers);
}

// Waits for both pools before the members go, so no worker outlives the Tunnel.
Tunnel::~Tunnel() {
  statusPool_.waitForDone();
  commandPool_.waitForDone();
}

void Tunnel::connectTunnel(const QString& conf, const QString& ports, const QString& fb,
                           const QString& hint, QObject* context, Done done) {
  QPointer<Tunnel> self(this);
  runInBackground(
      commandPool_, this, context,
      [bridge = bridge_, conf, ports, fb, hint]() -> std::expected<void, ConnectFailure> {
        // Three outcomes: a fallback or bridge-call error means the bridge never acted
        // (beforeBridge true), a non-empty answer is the bridge's own message (false, since it
        // reaches the status too), and an empty answer is success.
        auto fallback = fallbackWithHint(fb, hint);
        if (!fallback) return std::unexpected(ConnectFailure{fallback.error(), true});
        auto answer = bridge.on(conf.toUtf8(), ports.toUtf8(), *fallback);
        if (!answer) return std::unexpected(ConnectFailure{answer.error(), true});
        if (!answer->isEmpty()) return std::unexpected(ConnectFailure{*answer, false});
        return {};
      },
      [self, done](std::expected<void, ConnectFailure> result) {
        // The connect time is taken when the result arrives, and only while the Tunnel still
        // exists; done is called either way.
        if (result && self) self->connectTime_ = self->now();
        done(std::move(result));
      });
}

void Tunnel::disconnectTunnel(QObject* context, std::function<void()> done) {
  QPointer<Tunnel> self(this);
  runInBackground(
      commandPool_, this, context, [bridge = bridge_] { return bridge.off().has_value(); },
      [self, done](bool) {
        // Disconnect clears the connect time whatever the bridge answered; the bool result is
        // ignored.
        if (self) self->connectTime_ = 0;
        done();
      });
}

void Tunnel::readStatus(QObject* context,
                        std::function<void(std::expected<TunnelStatus, QString>)> done) {
  // At the cap the call returns without a callback, so a poll each second while reads hang is
  // dropped rather than queued.
  if (statusReads_ >= kStatusReads) return;
  ++statusReads_;
  // the place is given back when the worker drops the task, also when the read throws
  std::shared_ptr<void> place(nullptr, [this](void*) { --statusReads_; });
  QPointer<Tunnel> self(this);
  runInBackground(
      statusPool_, this, context, [bridge = bridge_, place] { return bridge.get(); },
      [self, done](std::expected<Bridge::Stats, QString> stats) {
        // A failed read passes on the bridge's error; a Tunnel gone meanwhile yields an empty
        // error.
        if (!stats || !self) {
          done(std::unexpected(stats ? QString() : stats.error()));
          return;
        }
        const qint64 now = self->now();
        // A non-empty text while connectTime_ is 0 takes now as the connect time, so since is set
        // from the first status that shows the tunnel up.
        if (!stats->text.isEmpty() && self->connectTime_ == 0) self->connectTime_ = now;
        done(parseTunnelStatus(stats->text, stats->error, self->connectTime_, now));
      });
}

void Tunnel::startUpdate(QObject* context, std::function<void(std::expected<int, QString>)> done) {
  // The update result goes to done unchanged.
  runInBackground(
      commandPool_, this, context, [bridge = bridge_] { return bridge.update(); }, std::move(done));
}

void Tunnel::readUpdateState(QObject* context, std::function<void(QString)> done) {
  runInBackground(
      commandPool_, this, context,
      [bridge = bridge_] { return bridge.updateState().value_or(QString()); }, std::move(done));
}

}  // namespace app
