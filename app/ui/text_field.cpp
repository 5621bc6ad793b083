/*
 * Paints a rounded frame around one of two editors: a QLineEdit when maxLines is 1, otherwise a
 * QPlainTextEdit that grows with its text. Exactly one of line_ and lines_ is set, and editor()
 * returns whichever it is. Both editors forward edits through textChanged, and the single line
 * also forwards Return as submitted. An event filter on the editor repaints the frame on focus
 * changes so the focus border follows. Colours follow the theme and editable_.
 */
#include "app/ui/text_field.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

#include "app/ui/action_button.h"
#include "app/ui/theme.h"

namespace ui {
namespace {

constexpr int kLineHeight = 20;
constexpr int kPadding = 12;

}  // namespace

TextField::TextField(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  // Clamping keeps minLines at least 1 and maxLines never below it. For example, {minLines 0,
  // maxLines 0} becomes 1 and 1, a single-line editor.
  options_.minLines = qMax(1, options_.minLines);
  options_.maxLines = qMax(options_.minLines, options_.maxLines);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(space(2), kPadding, space(2), kPadding);
  if (options_.maxLines == 1) {
    line_ = new QLineEdit(this);
    line_->setFrame(false);
    line_->setPlaceholderText(options_.placeholder);
    // QLineEdit enforces the length itself; the multi-line editor has no such limit, so
    // limitLength trims it.
    if (options_.maxLength) line_->setMaxLength(*options_.maxLength);
    line_->setInputMethodHints(options_.hints);
    line_->setFont(editorFont());
    line_->setMinimumHeight(kLineHeight + 4);
    connect(line_, &QLineEdit::textChanged, this, &TextField::textChanged);
    connect(line_, &QLineEdit::returnPressed, this, &TextField::submitted);
    line_->installEventFilter(this);
    layout->addWidget(line_);
    setFocusProxy(line_);
  } else {
    lines_ = new QPlainTextEdit(this);
    lines_->setFrameShape(QFrame::NoFrame);
    lines_->setPlaceholderText(options_.placeholder);
    lines_->setInputMethodHints(options_.hints);
    lines_->setFont(editorFont());
    lines_->document()->setDocumentMargin(0);
    lines_->setTabChangesFocus(true);
    // Trimming comes first so that fitLines measures, and listeners see, only the kept text.
    connect(lines_, &QPlainTextEdit::textChanged, this, [this] {
      limitLength();
      fitLines();
      emit textChanged();
    });
    lines_->installEventFilter(this);
    layout->addWidget(lines_);
    setFocusProxy(lines_);
    // Sizes the empty editor to minLines before any text arrives.
    fitLines();
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  applyColors();
  connect(&Theme::instance(), &Theme::changed, this, &TextField::applyColors);
}

QFont TextField::editorFont() const {
  return options_.monospace ? monospaceFont(fontFor(TextStyle::body).pixelSize())
                            : fontFor(TextStyle::body);
}

QWidget* TextField::editor() const {
  return line_ ? static_cast<QWidget*>(line_) : lines_;
}

QString TextField::text() const {
  return line_ ? line_->text() : lines_->toPlainText();
}

void TextField::setText(const QString& text) {
  if (line_)
    line_->setText(text);
  else
    lines_->setPlainText(text);
}

void TextField::setEditable(bool editable) {
  editable_ = editable;
  if (line_)
    line_->setReadOnly(!editable);
  else
    lines_->setReadOnly(!editable);
  applyColors();
  update();
}

void TextField::focusInput() {
  // Focus goes to the inner editor, since the frame widget itself only proxies it.
  editor()->setFocus(Qt::OtherFocusReason);
}

void TextField::limitLength() {
  if (!options_.maxLength) return;
  const QString text = lines_->toPlainText();
  if (text.size() <= *options_.maxLength) return;
  // Blocking lines_'s signals keeps the replacement from re-entering the textChanged handler, so
  // that handler runs once. The cursor is moved after the kept text. For example, maxLength 500
  // and a 520-character paste keep the first 500.
  const QSignalBlocker blocker(lines_);
  lines_->setPlainText(text.left(*options_.maxLength));
  lines_->moveCursor(QTextCursor::End);
}

// Grows with the text between the minimum and maximum line counts; scrolls beyond.
void TextField::fitLines() {
  const int lineHeight = QFontMetrics(lines_->font()).lineSpacing();
  int shown = 0;
  for (QTextBlock block = lines_->document()->begin(); block.isValid(); block = block.next()) {
    // Counts visual lines per paragraph, so a wrapped paragraph adds each of its lines. A block
    // with no layout yet counts as one line.
    shown += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
  }
  // With minLines 3 and maxLines 6, one line of text shows 3 lines and nine lines show 6; the rest
  // scrolls. The height is then lines × line spacing + 4.
  shown = qBound(options_.minLines, shown, options_.maxLines);
  lines_->setFixedHeight(shown * lineHeight + 4);
}

void TextField::applyColors() {
  const Palette& p = colors();
  QPalette palette = editor()->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  // Read-only text turns muted, and paintEvent fills the frame with surface instead of surfaceAlt.
  palette.setColor(QPalette::Text, editable_ ? p.text : p.textMuted);
  palette.setColor(QPalette::PlaceholderText, p.textMuted);
  palette.setColor(QPalette::Highlight, p.primary);
  palette.setColor(QPalette::HighlightedText, p.onPrimary);
  editor()->setPalette(palette);
  update();
}

bool TextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor() &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
    update();
  // The filter only watches and never consumes the event, so the editor still handles focus as
  // usual.
  return false;
}

void TextField::paintEvent(QPaintEvent*) {
  const Palette& p = colors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Insetting by one pixel keeps the 2-px focus pen, which is centred on the outline, inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const bool focused = editor()->hasFocus();
  painter.setPen(QPen(focused ? p.primary : p.line, focused ? 2 : 1));
  painter.setBrush(editable_ ? p.surfaceAlt : p.surface);
  painter.drawRoundedRect(box, kControlRadius, kControlRadius);
}

}  // namespace ui
