// The design system's foundations: colours for the light and dark theme, one type scale, the
// 8-px grid and the icon font. Every screen and control draws from here.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <optional>

namespace ui {

struct Palette {
  QColor background;  // behind everything
  QColor surface;     // cards, header
  QColor surfaceAlt;  // fields, tracks, pressed states
  QColor line;        // hairlines and borders
  QColor text;
  QColor textMuted;
  QColor primary;
  QColor onPrimary;
  QColor success;  // connected
  QColor warning;  // connecting, errors worth a look
  QColor danger;
  QColor shadow;
};

enum class TextStyle { display, title, heading, body, bodyStrong, label, caption, overline };
enum class Tone { normal, muted, primary, success, warning, danger, onPrimary };

// Spacing comes in steps of the 8-px grid; half steps for tight spots.
constexpr int space(double steps) {
  return static_cast<int>(steps * 8);
}
constexpr int kRadius = 16;         // cards
constexpr int kControlRadius = 12;  // buttons, fields

// Material Design icon font code points used by the screens.
namespace icon {
inline constexpr char16_t power = 0xe8ac;
inline constexpr char16_t send = 0xe163;
inline constexpr char16_t atSign = 0xe0e6;
inline constexpr char16_t addPeople = 0xe7f0;
inline constexpr char16_t bolt = 0xea0b;
inline constexpr char16_t phone = 0xe32c;
inline constexpr char16_t chatBubble = 0xe0ca;
inline constexpr char16_t dashboard = 0xe871;
inline constexpr char16_t tune = 0xe429;
inline constexpr char16_t download = 0xe2c4;
inline constexpr char16_t help = 0xe8fd;
inline constexpr char16_t settings = 0xe8b8;
inline constexpr char16_t refresh = 0xe5d5;
inline constexpr char16_t networkCheck = 0xe640;
inline constexpr char16_t cloudOff = 0xe2c1;
// the connection check's step marks
inline constexpr char16_t moreHoriz = 0xe5d3;
inline constexpr char16_t checkCircle = 0xe86c;
inline constexpr char16_t error = 0xe000;
inline constexpr char16_t cancel = 0xe5c9;
inline constexpr char16_t arrowBack = 0xe5c4;
}  // namespace icon

class Theme : public QObject {
  Q_OBJECT
 public:
  static Theme& instance();

  const Palette& palette() const { return dark_ ? darkPalette_ : lightPalette_; }
  bool isDark() const { return dark_; }
  QColor tone(Tone tone) const;
  // Pins light or dark (the screenshots do); nullopt follows the system again.
  void setOverride(std::optional<bool> dark);

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Theme();
  void update();

  Palette lightPalette_;
  Palette darkPalette_;
  std::optional<bool> override_;
  bool dark_ = false;
};

inline const Palette& colors() {
  return Theme::instance().palette();
}

// The colour `amount` of the way from `from` to `to` (0..1), for animated state changes.
QColor mixColors(const QColor& from, const QColor& to, qreal amount);

// Loads the shipped fonts from the assets folder; the scale falls back to the system's sans
// serif when they are missing.
void loadFonts(const QString& assetsDir);
QFont fontFor(TextStyle style);
QFont monospaceFont(int pixelSize);  // codes and lists the user types line by line
QFont iconFont(int pixelSize);
inline QString iconText(char16_t code) {
  return QString(QChar(code));
}

}  // namespace ui

namespace ui {
// The icon of a Material Design icon name the models use; nullopt for an unknown name.
std::optional<char16_t> iconByName(const QString& name);
}  // namespace ui
