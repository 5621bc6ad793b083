// The sign-in screen over the SignIn model: the mark, the three methods as tabs, the form of the
// chosen one, the message and the footer, in one centred column at most 440 wide.
#pragma once

#include <QWidget>

#include "app/model/sign_in.h"

class QStackedLayout;

namespace ui {

class ActionButton;
class MessageBar;
class QrCode;
class SegmentedControl;
class Text;
class TextField;

class SignInScreen : public QWidget {
  Q_OBJECT
 public:
  explicit SignInScreen(app::SignIn& model, QWidget* parent = nullptr);

  // The controls, for tests and the screenshots.
  SegmentedControl* tabs() const { return tabs_; }
  ActionButton* telegramButton() const { return telegramButton_; }
  TextField* emailField() const { return emailField_; }
  TextField* codeField() const { return codeField_; }
  ActionButton* emailButton() const { return emailButton_; }
  TextField* inviteField() const { return inviteField_; }
  ActionButton* inviteButton() const { return inviteButton_; }
  QrCode* qrCode() const { return qr_; }
  QString message() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* buildTelegram();
  QWidget* buildEmail();
  QWidget* buildInvite();
  void render();

  app::SignIn& model_;
  SegmentedControl* tabs_ = nullptr;
  QStackedLayout* pages_ = nullptr;
  ActionButton* telegramButton_ = nullptr;
  QrCode* qr_ = nullptr;
  Text* qrCaption_ = nullptr;
  TextField* emailField_ = nullptr;
  TextField* codeField_ = nullptr;
  ActionButton* emailButton_ = nullptr;
  ActionButton* otherEmail_ = nullptr;
  TextField* inviteField_ = nullptr;
  ActionButton* inviteButton_ = nullptr;
  Text* message_ = nullptr;
};

}  // namespace ui
