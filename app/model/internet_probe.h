// The device's own internet, as the connection check sees it: a public name looked up, then a
// connectivity-check address fetched, timed together.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "app/model/check_steps.h"

namespace app {

class InternetProbe {
 public:
  virtual ~InternetProbe() = default;
  // `done` runs once on the UI thread, only while `context` exists: the status and the time both
  // operations took, or nothing when either failed or ran out of time.
  virtual void run(QObject* context, std::function<void(std::optional<InternetAnswer>)> done) = 0;
};

class NetworkProbe : public QObject, public InternetProbe {
  Q_OBJECT
 public:
  struct Options {
    QString host;  // looked up by name, any address family
    QUrl url;      // its path is /generate_204
    int lookupTimeoutMs = 6000;
    int getTimeoutMs = 8000;
  };
  // The build's host and address, or those of the environment variables VELTRANO_CHECK_HOST
  // and VELTRANO_CHECK_URL when set.
  static Options defaultOptions();

  explicit NetworkProbe(Options options = defaultOptions(), QObject* parent = nullptr);
  void run(QObject* context, std::function<void(std::optional<InternetAnswer>)> done) override;

 private:
  Options options_;
  QNetworkAccessManager network_;
};

}  // namespace app
