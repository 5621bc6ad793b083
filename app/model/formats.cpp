/*
 * Formats speeds, volumes, durations and access end dates for the Russian interface, with binary
 * units and a comma as the decimal separator.
 */
#include "app/model/formats.h"

#include <QDateTime>
#include <cmath>

namespace app {
namespace {

QString oneDecimal(double value) {
  // Swaps the decimal point for a comma: 1.5 reads "1,5".
  return QString::number(value, 'f', 1).replace(u'.', u',');
}

QString twoDigits(qint64 value) {
  return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString formatSpeed(double x) {
  if (x >= 1048576) return oneDecimal(x / 1048576) + QStringLiteral(" МБ/с");
  // Below 1 MiB/s speeds show whole KiB/s, rounded: 1536 bytes/s reads "2 КБ/с".
  return QString::number(std::llround(x / 1024)) + QStringLiteral(" КБ/с");
}

QString formatVolume(qint64 v) {
  if (v >= 1073741824) return oneDecimal(double(v) / 1073741824) + QStringLiteral(" ГБ");
  // Below 1 GiB volumes show whole MiB, at least 1, so 0 bytes reads "1 МБ".
  return QString::number(std::max<long long>(1, std::llround(double(v) / 1048576))) +
         QStringLiteral(" МБ");
}

QString formatDuration(qint64 t) {
  // Negative durations count as 0; under an hour only minutes and seconds show, else 3725 s reads
  // "1:02:05".
  t = std::max<qint64>(0, t);
  const qint64 hours = t / 3600, minutes = t % 3600 / 60, seconds = t % 60;
  if (hours == 0) return twoDigits(minutes) + ':' + twoDigits(seconds);
  return QString::number(hours) + ':' + twoDigits(minutes) + ':' + twoDigits(seconds);
}

QString formatAccessEnd(qint64 unixSeconds) {
  static const char* const kMonths[] = {"января",   "февраля", "марта",  "апреля",
                                        "мая",      "июня",    "июля",   "августа",
                                        "сентября", "октября", "ноября", "декабря"};
  // fromSecsSinceEpoch gives local time, so the day follows the device's time zone.
  const QDate date = QDateTime::fromSecsSinceEpoch(unixSeconds).date();
  return QString::number(date.day()) + ' ' + QString::fromUtf8(kMonths[date.month() - 1]);
}

}  // namespace app
