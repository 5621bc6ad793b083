// The bridge library, opened by file name at run time. Every call blocks until the service
// answers, so these are called on worker threads only; they return plain values.
#pragma once

#include <QString>
#include <expected>

namespace app {

class Bridge {
 public:
  // The library beside the program: libzerv.so on Linux, zerv.dll on Windows.
  static QString defaultPath();

  explicit Bridge(QString libraryPath) : path_(std::move(libraryPath)) {}

  const QString& path() const { return path_; }

  // The bridge's answer: "" when the tunnel came up, else its message. Fails when the call could
  // not be made (no library, an export missing).
  std::expected<QString, QString> on(const QByteArray& conf, const QByteArray& ports,
                                     const QByteArray& fb) const;
  std::expected<void, QString> off() const;
  struct Stats {
    QString text;
    QString error;  // read only when the text is empty
  };
  std::expected<Stats, QString> get() const;
  std::expected<int, QString> update() const;
  std::expected<QString, QString> updateState() const;

 private:
  QString path_;
};

}  // namespace app
