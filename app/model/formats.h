// How the main screen writes speeds, volumes, durations and dates.
#pragma once

#include <QString>

namespace app {

QString formatSpeed(double bytesPerSecond);   // "1,5 МБ/с", "37 КБ/с"
QString formatVolume(qint64 bytes);           // "2,3 ГБ", "1 МБ"
QString formatDuration(qint64 seconds);       // "04:07", "1:02:09"
QString formatAccessEnd(qint64 unixSeconds);  // "5 марта", in local time

}  // namespace app
