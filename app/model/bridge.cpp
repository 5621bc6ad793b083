#include "app/model/bridge.h"

#include <QCoreApplication>
#include <QLibrary>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace app {
namespace {

using OnFn = std::int32_t (*)(char*, char*, char*);
using VoidFn = void (*)();
using TextFn = char* (*)();
using IntFn = std::int32_t (*)();
using FreeFn = void (*)(char*);

// One opening of the library per call: the loader counts references, and QLibrary objects are
// not shared between threads. The library stays loaded for the process.
class Library {
 public:
  explicit Library(const QString& path) : library_(path) {}

  template <class Fn>
  std::expected<Fn, QString> resolve(const char* name) {
    if (!library_.isLoaded() && !library_.load()) {
      return std::unexpected(QStringLiteral("не загрузить библиотеку моста: ") +
                             library_.errorString());
    }
    auto fn = reinterpret_cast<Fn>(library_.resolve(name));
    if (!fn) {
      return std::unexpected(QStringLiteral("в библиотеке моста нет ") + QLatin1String(name));
    }
    return fn;
  }

  // Reads a text the library returned and gives it back.
  std::expected<QString, QString> take(char* text) {
    auto release = resolve<FreeFn>("zervFree");
    if (!release) return std::unexpected(release.error());
    if (!text) return QString();
    QString value = QString::fromUtf8(text);
    (*release)(text);
    return value;
  }

  std::expected<QString, QString> callText(const char* name) {
    auto fn = resolve<TextFn>(name);
    if (!fn) return std::unexpected(fn.error());
    return take((*fn)());
  }

 private:
  QLibrary library_;
};

// A fresh C buffer one byte longer than the text, NUL-terminated.
struct CText {
  explicit CText(const QByteArray& bytes)
      : data(static_cast<char*>(std::malloc(bytes.size() + 1))) {
    if (data) {
      std::memcpy(data, bytes.constData(), size_t(bytes.size()));
      data[bytes.size()] = '\0';
    }
  }
  ~CText() { std::free(data); }
  CText(const CText&) = delete;
  CText& operator=(const CText&) = delete;
  char* data;
};

}  // namespace

QString Bridge::defaultPath() {
#ifdef _WIN32
  const QString name = QStringLiteral("zerv.dll");
#else
  const QString name = QStringLiteral("libzerv.so");
#endif
  return QCoreApplication::applicationDirPath() + '/' + name;
}

std::expected<QString, QString> Bridge::on(const QByteArray& conf, const QByteArray& ports,
                                           const QByteArray& fb) const {
  Library library(path_);
  auto fn = library.resolve<OnFn>("zervOn");
  if (!fn) return std::unexpected(fn.error());
  CText c(conf), p(ports), f(fb);
  if (!c.data || !p.data || !f.data) return std::unexpected(QStringLiteral("не хватило памяти"));
  if ((*fn)(c.data, p.data, f.data) == 0) return QString();
  auto message = library.callText("zervError");
  if (!message) return std::unexpected(message.error());
  return message->isEmpty() ? QStringLiteral("не получилось подключиться") : *message;
}

std::expected<void, QString> Bridge::off() const {
  Library library(path_);
  auto fn = library.resolve<VoidFn>("zervOff");
  if (!fn) return std::unexpected(fn.error());
  (*fn)();
  return {};
}

std::expected<Bridge::Stats, QString> Bridge::get() const {
  Library library(path_);
  auto text = library.callText("zervGet");
  if (!text) return std::unexpected(text.error());
  Stats stats{*text, {}};
  if (stats.text.isEmpty()) {
    auto error = library.callText("zervError");
    if (!error) return std::unexpected(error.error());
    stats.error = *error;
  }
  return stats;
}

std::expected<int, QString> Bridge::update() const {
  Library library(path_);
  auto fn = library.resolve<IntFn>("zervUpdate");
  if (!fn) return std::unexpected(fn.error());
  const int code = (*fn)();
  if (code >= 0) return code;
  auto message = library.callText("zervError");
  return std::unexpected(message ? *message : message.error());
}

std::expected<QString, QString> Bridge::updateState() const {
  Library library(path_);
  return library.callText("zervUpdState");
}

}  // namespace app
