// The app's text field: a rounded, painted frame around the editor, with minimum and maximum line
// counts and an optional maximum length.
#pragma once

#include <QWidget>
#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace ui {

class TextField : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString placeholder;
    int minLines = 1;
    int maxLines = 1;
    std::optional<int> maxLength;
    Qt::InputMethodHints hints = Qt::ImhNone;
    bool monospace = false;
  };

  explicit TextField(Options options, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  void setEditable(bool editable);
  void focusInput();
  QWidget* editor() const;

 signals:
  void textChanged();
  void submitted();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QFont editorFont() const;
  void applyColors();
  void limitLength();
  void fitLines();

  Options options_;
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* lines_ = nullptr;
  bool editable_ = true;
};

}  // namespace ui
