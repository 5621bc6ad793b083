/*
 * Keeps the app's single Theme. It picks the light or dark palette from the system's window colour
 * unless an override pins one, and emits changed only when that choice flips; widgets listen to
 * changed to recolour and repaint. The font helpers build fonts from the type scale using family
 * names that loadFonts may replace with those of the shipped font files, so fonts built before
 * loadFonts runs keep the defaults. The file also maps icon names to code points and blends
 * colours for animations.
 */
#include "app/ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QHash>
#include <QPalette>

namespace ui {
namespace {

// Function-local statics hold the family names in one place: loadFonts writes them and the font
// helpers read them. The defaults stay when no matching file loads.
QString& textFamily() {
  static QString family = QStringLiteral("sans-serif");
  return family;
}

QString& iconFamily() {
  static QString family = QStringLiteral("Material Icons");
  return family;
}

// Dark is judged from the application palette's window colour, whose lightness runs 0..255; below
// 128 counts as dark.
bool systemIsDark() {
  const QColor window = QGuiApplication::palette().color(QPalette::Window);
  return window.lightness() < 128;
}

}  // namespace

Theme& Theme::instance() {
  static Theme* theme = new Theme;  // lives as long as the application; never torn down at exit
  return *theme;
}

Theme::Theme() {
  lightPalette_ = {
      .background = QColor(0xF3F4F9),
      .surface = QColor(0xFFFFFF),
      .surfaceAlt = QColor(0xECEEF5),
      .line = QColor(0xE1E4EE),
      .text = QColor(0x14151C),
      .textMuted = QColor(0x686D7E),
      .primary = QColor(0x5B57F5),
      .onPrimary = QColor(0xFFFFFF),
      .success = QColor(0x16A34A),
      .warning = QColor(0xC76A04),
      .danger = QColor(0xDC2626),
      .shadow = QColor(20, 24, 60, 22),
  };
  darkPalette_ = {
      .background = QColor(0x0D0E13),
      .surface = QColor(0x171922),
      .surfaceAlt = QColor(0x20232F),
      .line = QColor(0x2A2E3C),
      .text = QColor(0xF1F2F7),
      .textMuted = QColor(0x979CAF),
      .primary = QColor(0x7D79FF),
      .onPrimary = QColor(0xFFFFFF),
      .success = QColor(0x2FD46A),
      .warning = QColor(0xF5A524),
      .danger = QColor(0xF87171),
      .shadow = QColor(0, 0, 0, 70),
  };
  // With no application object yet, no filter is installed, and only setOverride can change the
  // theme afterwards.
  if (qApp) qApp->installEventFilter(this);
  // override_ is still empty here, so the first choice always follows the system.
  dark_ = systemIsDark();
}

QColor Theme::tone(Tone tone) const {
  const Palette& p = palette();
  switch (tone) {
    case Tone::muted:
      return p.textMuted;
    case Tone::primary:
      return p.primary;
    case Tone::success:
      return p.success;
    case Tone::warning:
      return p.warning;
    case Tone::danger:
      return p.danger;
    case Tone::onPrimary:
      return p.onPrimary;
    // normal falls through to the main text colour below.
    case Tone::normal:
      break;
  }
  return p.text;
}

void Theme::setOverride(std::optional<bool> dark) {
  // update() compares against the current choice, so pinning the mode already shown emits nothing.
  override_ = dark;
  update();
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp &&
      (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange)) {
    update();
  }
  return false;
}

void Theme::update() {
  // override_ true means dark whatever the system says, and nullopt follows the system. changed
  // fires only on a real flip, so a palette change that keeps the same lightness side repaints
  // nothing.
  const bool dark = override_.value_or(systemIsDark());
  if (dark == dark_) return;
  dark_ = dark;
  emit changed();
}

void loadFonts(const QString& assetsDir) {
  const QDir dir(assetsDir);
  for (const QString& name :
       dir.entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")}, QDir::Files)) {
    const int id = QFontDatabase::addApplicationFont(dir.filePath(name));
    // A file that fails to load or yields no family is skipped, leaving the previous family in
    // place.
    if (id < 0) continue;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) continue;
    // The match is on the file name's prefix, not on the family name the font reports.
    if (name.startsWith(QLatin1String("MaterialIcons"))) {
      iconFamily() = families.first();
    } else if (name.startsWith(QLatin1String("Inter-Regular"))) {
      // The regular face names the family that holds every weight. Windows also gives each
      // other weight a family of its own ("Inter SemiBold"): taking that one would draw all
      // text in that weight.
      textFamily() = families.first();
    }
  }
}

QFont fontFor(TextStyle style) {
  struct Spec {
    int pixels;
    QFont::Weight weight;
    qreal letterSpacing;
  };
  // This default matches body; every enumerator is listed below, so it matters only for a value
  // outside them.
  Spec spec{14, QFont::Normal, 0};
  switch (style) {
    case TextStyle::display:
      spec = {30, QFont::Bold, -0.5};
      break;
    case TextStyle::title:
      spec = {22, QFont::DemiBold, -0.3};
      break;
    case TextStyle::heading:
      spec = {17, QFont::DemiBold, -0.1};
      break;
    case TextStyle::body:
      spec = {14, QFont::Normal, 0};
      break;
    case TextStyle::bodyStrong:
      spec = {14, QFont::DemiBold, 0};
      break;
    case TextStyle::label:
      spec = {14, QFont::DemiBold, 0.2};
      break;
    case TextStyle::caption:
      spec = {12, QFont::Normal, 0};
      break;
    case TextStyle::overline:
      spec = {11, QFont::Bold, 1.4};
      break;
  }
  QFont f(textFamily());
  f.setPixelSize(spec.pixels);
  f.setWeight(spec.weight);
  // Letter spacing is in absolute pixels and set only when non-zero; overline, for example, gets
  // 1.4 px between letters at 11 px.
  if (spec.letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, spec.letterSpacing);
  // Hinting is turned off so glyph shapes are not snapped to the pixel grid.
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

QFont monospaceFont(int pixelSize) {
  // Takes the system's fixed-width font and gives it the requested pixel size, so a monospace
  // field matches the body text's size.
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(pixelSize);
  return f;
}

QFont iconFont(int pixelSize) {
  QFont f(iconFamily());
  f.setPixelSize(pixelSize);
  return f;
}

}  // namespace ui

namespace ui {

std::optional<char16_t> iconByName(const QString& name) {
  // Built once on the first call. Several names map to one glyph: both smartphone and phone_iphone
  // map to icon::phone, and download and file_download to icon::download.
  static const QHash<QString, char16_t> icons = {
      {QStringLiteral("bolt"), icon::bolt},
      {QStringLiteral("smartphone"), icon::phone},
      {QStringLiteral("phone_iphone"), icon::phone},
      {QStringLiteral("chat_bubble"), icon::chatBubble},
      {QStringLiteral("dashboard"), icon::dashboard},
      {QStringLiteral("tune"), icon::tune},
      {QStringLiteral("download"), icon::download},
      {QStringLiteral("file_download"), icon::download},
      {QStringLiteral("send"), icon::send},
      {QStringLiteral("alternate_email"), icon::atSign},
      {QStringLiteral("group_add"), icon::addPeople},
      {QStringLiteral("refresh"), icon::refresh},
      {QStringLiteral("network_check"), icon::networkCheck},
  };
  const auto found = icons.constFind(name);
  if (found == icons.constEnd()) return std::nullopt;
  return *found;
}

QColor mixColors(const QColor& from, const QColor& to, qreal amount) {
  // Blends each channel, alpha included, linearly. Amount 0 gives `from` and 1 gives `to`; for
  // example, red 0.2 towards 0.6 at amount 0.25 gives 0.2 + 0.4 × 0.25 = 0.3.
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * amount,
                          from.greenF() + (to.greenF() - from.greenF()) * amount,
                          from.blueF() + (to.blueF() - from.blueF()) * amount,
                          from.alphaF() + (to.alphaF() - from.alphaF()) * amount);
}

}  // namespace ui
