// veltrano_drive: the desktop host with the real app module, driven line by line from standard
// input, so the lab's scripts can use the app as a person would and look at what it shows.
//   veltrano_drive DATA_DIR
// Commands (one answer line each, "drive: ok ..." or "drive: fail ..."):
//   type PLACEHOLDER|TEXT   types TEXT (Latin-1) into the field whose placeholder is PLACEHOLDER
//   click LABEL             clicks the visible control named LABEL
//   part CLASS I N          clicks the middle of the I-th of N equal parts (from 0, left to
//                           right) of the visible widget of class CLASS: a row of tabs
//   wait TEXT SECONDS       waits until a visible widget shows a text that starts with TEXT
//   texts                   the visible texts, joined with " | "
//   shot FILE               saves a picture of the window
//   quit
#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdio>
#include <functional>

#include "desktop/host_window.h"

namespace {

QStringList textsOf(const QWidget* w) {
  QStringList out;
  if (!w->accessibleName().isEmpty()) out << w->accessibleName();
  if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty())
    out << b->text();
  if (auto* l = qobject_cast<const QLabel*>(w); l && !l->text().isEmpty()) out << l->text();
  return out;
}

class Driver : public QObject {
 public:
  explicit Driver(QWidget& window) : window_(window), input_(STDIN_FILENO, QSocketNotifier::Read) {
    connect(&input_, &QSocketNotifier::activated, this, [this] { readInput(); });
    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, [this] { checkWait(); });
  }

 private:
  QList<QWidget*> visible() const {
    QList<QWidget*> out;
    for (QWidget* w : window_.findChildren<QWidget*>())
      if (w->isVisible()) out << w;
    return out;
  }

  QWidget* find(const std::function<bool(QWidget*)>& match) const {
    for (QWidget* w : visible())
      if (match(w)) return w;
    return nullptr;
  }

  QString allTexts() const {
    QStringList all;
    for (QWidget* w : visible())
      for (const QString& t : textsOf(w))
        if (!all.contains(t)) all << t;
    return all.join(QStringLiteral(" | ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
  }

  void reply(const QString& line) {
    // The app writes debug lines to standard output too; answers carry a mark of their own.
    std::printf("drive: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
    busy_ = false;
    runQueued();
  }

  void readInput() {
    char chunk[4096];
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      input_.setEnabled(false);
      QApplication::quit();
      return;
    }
    buffer_.append(chunk, n);
    for (qsizetype end; (end = buffer_.indexOf('\n')) >= 0;) {
      queue_ << QString::fromUtf8(buffer_.left(end)).trimmed();
      buffer_.remove(0, end + 1);
    }
    runQueued();
  }

  void runQueued() {
    if (busy_ || queue_.isEmpty()) return;
    busy_ = true;
    run(queue_.takeFirst());
  }

  void run(const QString& line) {
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("type"))
      return type(rest.section(QLatin1Char('|'), 0, 0), rest.section(QLatin1Char('|'), 1));
    if (verb == QLatin1String("click")) return click(rest);
    if (verb == QLatin1String("part"))
      return part(rest.section(QLatin1Char(' '), 0, 0),
                  rest.section(QLatin1Char(' '), 1, 1).toInt(),
                  rest.section(QLatin1Char(' '), 2, 2).toInt());
    if (verb == QLatin1String("wait")) {
      const QString seconds = rest.section(QLatin1Char(' '), -1);
      return wait(rest.section(QLatin1Char(' '), 0, -2), seconds.toDouble());
    }
    if (verb == QLatin1String("texts")) return reply(QStringLiteral("ok ") + allTexts());
    if (verb == QLatin1String("shot")) {
      // Screens cross-fade and slide for up to half a second; the picture waits for the end.
      QTimer::singleShot(700, this, [this, rest] {
        reply(window_.grab().save(rest) ? QStringLiteral("ok") : QStringLiteral("fail shot"));
      });
      return;
    }
    if (verb == QLatin1String("quit")) {
      reply(QStringLiteral("ok"));
      QApplication::quit();
      return;
    }
    reply(QStringLiteral("fail unknown command: ") + line);
  }

  void type(const QString& placeholder, const QString& text) {
    QWidget* field = find([&](QWidget* w) {
      auto* line = qobject_cast<QLineEdit*>(w);
      auto* lines = qobject_cast<QPlainTextEdit*>(w);
      return (line && line->placeholderText() == placeholder) ||
             (lines && lines->placeholderText() == placeholder);
    });
    if (!field) return reply(QStringLiteral("fail no field ") + placeholder);
    field->setFocus();
    QTest::keyClicks(field, text);
    reply(QStringLiteral("ok"));
  }

  void click(const QString& label) {
    QWidget* target = find([&](QWidget* w) {
      return qobject_cast<QAbstractButton*>(w) && textsOf(w).contains(label) && w->isEnabled();
    });
    if (!target) return reply(QStringLiteral("fail no control ") + label + " in: " + allTexts());
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    reply(QStringLiteral("ok"));
  }

  void part(const QString& className, int index, int count) {
    QWidget* target = find([&](QWidget* w) {
      return QString::fromLatin1(w->metaObject()->className()).endsWith(className);
    });
    if (!target || count < 1 || index < 0 || index >= count)
      return reply(QStringLiteral("fail no widget ") + className);
    const int x = static_cast<int>((index + 0.5) * target->width() / count);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(x, target->height() / 2));
    reply(QStringLiteral("ok"));
  }

  void wait(const QString& text, double seconds) {
    waitText_ = text;
    deadline_ = QDeadlineTimer(static_cast<qint64>(seconds * 1000));
    poll_.start();
    checkWait();
  }

  void checkWait() {
    bool shown = find([&](QWidget* w) {
      for (const QString& t : textsOf(w))
        if (t.startsWith(waitText_)) return true;
      return false;
    });
    if (!shown && !deadline_.hasExpired()) return;
    poll_.stop();
    reply(shown ? QStringLiteral("ok")
                : QStringLiteral("fail not shown: ") + waitText_ + " in: " + allTexts());
  }

  QWidget& window_;
  QSocketNotifier input_;
  QByteArray buffer_;
  QStringList queue_;
  bool busy_ = false;
  QTimer poll_;
  QString waitText_;
  QDeadlineTimer deadline_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (argc < 2) {
    std::fprintf(stderr, "использование: veltrano_drive DATA_DIR\n");
    return 2;
  }
  desktop::HostWindow window;
  if (!window.create(QString::fromLocal8Bit(argv[1]), {}, false)) return 1;
  Driver driver(window);
  return application.exec();
}
