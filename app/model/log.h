// The app's debug log: one line at a time to standard output. Tests divert it with logSink().
// Secrets never go through here.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <functional>

namespace app {

using LogSink = std::function<void(const QString& line)>;

inline LogSink& logSink() {
  static LogSink sink;
  return sink;
}

inline void log(const QString& line) {
  if (const LogSink& sink = logSink()) {
    sink(line);
    return;
  }
  QByteArray bytes = line.toUtf8();
  if (!bytes.endsWith('\n')) bytes.append('\n');
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

}  // namespace app
