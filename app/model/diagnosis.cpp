/*
 * Builds the plain-text support report from a DiagnosisFacts snapshot: a line for the app and the
 * device, two tunnel lines or "не подключено", an optional error line, a fallbacks line, then the
 * caller's extra lines. The lines are joined with "\n". Each helper builds the text of one line.
 */
#include "app/model/diagnosis.h"

#include "app/model/build_config.h"

namespace app {
namespace {

QString handshakeAge(const std::optional<qint64>& hs) {
  if (!hs) return QStringLiteral("не было");
  // From 120 s the age is whole minutes, truncated: 179 s reads "2 мин назад".
  if (*hs >= 120) return QString::number(*hs / 60) + QStringLiteral(" мин назад");
  return QString::number(*hs) + QStringLiteral(" с назад");
}

QString channel(const TunnelStatus& s) {
  const QString kind = s.mode.startsWith(QLatin1String("fb"))
                           ? QStringLiteral("запасной (") + s.mode + u')'
                           : QStringLiteral("основной");
  // An unknown port shows as "?".
  return QStringLiteral("подключено, канал ") + kind + QStringLiteral(", порт ") +
         s.port.value_or(QStringLiteral("?"));
}

QString fallbacks(const DiagnosisFacts& f) {
  // An empty string counts 0, not the single empty entry split would give; "51821,51822,51823"
  // counts 3.
  const qsizetype ports = f.ports.isEmpty() ? 0 : f.ports.split(u',').size();
  QString line = QStringLiteral("запасных портов: ") + QString::number(ports) +
                 QStringLiteral(", запасной канал ") +
                 (f.hasFallback ? QStringLiteral("есть") : QStringLiteral("не выдан"));
  if (!f.hint.isEmpty()) line += QStringLiteral(", подсказка ") + f.hint;
  return line;
}

}  // namespace

QString diagnosisReport(const DiagnosisFacts& f, const QStringList& extraLines) {
  const TunnelStatus& s = f.status;
  QStringList lines{
      QStringLiteral("приложение %1 (%2), windows, %3")
          .arg(QString::fromUtf8(config::kVersion))
          .arg(config::kBuild)
          .arg(f.deviceName.isEmpty() ? QStringLiteral("устройство не привязано") : f.deviceName)};
  if (s.on) {
    lines << channel(s);
    // Binary megabytes, one decimal: 1048576 + 524288 bytes read "1.5".
    const double megabytes = double(s.rx + s.tx) / 1048576;
    lines << QStringLiteral("связь: ") + handshakeAge(s.hs) + QStringLiteral(", трафик ") +
                 QString::number(megabytes, 'f', 1) + QStringLiteral(" МБ");
  } else {
    lines << QStringLiteral("не подключено");
  }
  // The error line appears whether the tunnel is on or off.
  if (!s.err.isEmpty()) lines << QStringLiteral("ошибка: ") + s.err;
  lines << fallbacks(f);
  lines << extraLines;
  return lines.join(u'\n');
}

}  // namespace app
