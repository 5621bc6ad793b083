// The design system's controls, driven as a user would, offscreen.
#include <QSignalSpy>
#include <QtTest>

#include "app/ui/action_button.h"
#include "app/ui/connect_button.h"
#include "app/ui/dialog.h"
#include "app/ui/message_bar.h"
#include "app/ui/progress_bar.h"
#include "app/ui/qr_code.h"
#include "app/ui/segmented_control.h"
#include "app/ui/switch_row.h"
#include "app/ui/text_field.h"

using namespace ui;

class UiKitTest : public QObject {
  Q_OBJECT

 private slots:
  // Four cases. Without an icon the label gains a "> " prefix, and both a busy and a disabled
  // button count zero triggers.
  void actionButtonLabelAndPresses_data() {
    QTest::addColumn<bool>("withIcon");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("triggers");
    QTest::newRow("icon, idle") << true << false << true << QStringLiteral("Продлить") << 1;
    QTest::newRow("no icon gets the prefix")
        << false << false << true << QStringLiteral("> Продлить") << 1;
    QTest::newRow("busy ignores presses")
        << true << true << true << QStringLiteral("Продлить") << 0;
    QTest::newRow("disabled ignores presses")
        << false << false << false << QStringLiteral("> Продлить") << 0;
  }
  void actionButtonLabelAndPresses() {
    QFETCH(bool, withIcon);
    QFETCH(bool, busy);
    QFETCH(bool, enabled);
    QFETCH(QString, shown);
    QFETCH(int, triggers);
    ActionButton button(QStringLiteral("Продлить"),
                        withIcon ? std::optional<char16_t>(icon::bolt) : std::nullopt);
    button.setBusy(busy);
    button.setEnabled(enabled);
    button.resize(button.sizeHint());
    button.show();
    QSignalSpy spy(&button, &ActionButton::triggered);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(button.shownText(), shown);
    QCOMPARE(spy.count(), triggers);
    // A busy button also ignores a programmatic press (the Select key clicks the focused control).
    button.click();
    // Each press counts twice: one from the mouse and one from click(). Cases that accept presses
    // reach 2, and those that ignore them stay at 0.
    QCOMPARE(spy.count(), triggers * 2);
  }

  void textFieldLimits_data() {
    QTest::addColumn<int>("maxLines");
    QTest::newRow("one line") << 1;
    QTest::newRow("several lines") << 4;
  }
  void textFieldLimits() {
    QFETCH(int, maxLines);
    // maxLength 5 cuts the typed "ABCDEFGH" to its first five letters, for a one-line field and a
    // multi-line one alike.
    TextField field({.maxLines = maxLines, .maxLength = 5});
    field.resize(300, field.sizeHint().height());
    field.show();
    field.focusInput();
    QTest::keyClicks(field.editor(), QStringLiteral("ABCDEFGH"));
    QCOMPARE(field.text(), QStringLiteral("ABCDE"));
  }

  void textFieldGrowsBetweenItsLineCounts() {
    TextField field({.minLines = 2, .maxLines = 4});
    field.resize(300, 200);
    field.show();
    const int twoLines = field.sizeHint().height();
    field.setText(QStringLiteral("1\n2\n3"));
    // Each setText is followed by a read of sizeHint, so the height is measured for that content.
    const int threeLines = field.sizeHint().height();
    field.setText(QStringLiteral("1\n2\n3\n4\n5\n6\n7"));
    const int capped = field.sizeHint().height();
    QVERIFY(threeLines > twoLines);
    QVERIFY(capped > threeLines);
    field.setText(QStringLiteral("1\n2\n3\n4"));
    // Four lines give the same height as seven: the field stops growing at maxLines 4.
    QCOMPARE(field.sizeHint().height(), capped);
  }

  void messageBarShowsOneTextForItsTime() {
    QWidget screen;
    screen.resize(600, 400);
    MessageBar bar(&screen, 60);
    screen.show();
    bar.showMessage(QStringLiteral("Первое"));
    // A second message replaces the first at once. The test then waits up to 2 s for the text to
    // clear and the bar to hide.
    bar.showMessage(QStringLiteral("Загружаем доступ, секунду"));
    QCOMPARE(bar.text(), QStringLiteral("Загружаем доступ, секунду"));
    QVERIFY(bar.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(bar.text().isEmpty(), 2000);
    QVERIFY(!bar.isVisible());
  }

  void segmentedControlSelects() {
    SegmentedControl tabs({{QStringLiteral("Telegram"), icon::send},
                           {QStringLiteral("Почта"), icon::atSign},
                           {QStringLiteral("Код"), icon::addPeople}});
    tabs.resize(360, 48);
    tabs.show();
    QSignalSpy spy(&tabs, &SegmentedControl::selected);
    // x 330 of a 360-wide control lands in the last of three segments, index 2.
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(330, 24));
    QCOMPARE(tabs.current(), 2);
    // Left arrow moves the choice one back, to index 1.
    QTest::keyClick(&tabs, Qt::Key_Left);
    QCOMPARE(tabs.current(), 1);
    // x 180 is in the middle segment, already current, so the spy stays at the two earlier
    // signals.
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(180, 24));  // the selected one: no signal
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toInt(), 2);
    QCOMPARE(spy.at(1).at(0).toInt(), 1);
  }

  // A row of choices where none is chosen yet (a server the list no longer has), and a disabled
  // row that ignores the pointer.
  void segmentedControlWithoutChoiceAndDisabled() {
    // The second label spans two lines, so this control must be taller than one with a single
    // one-line label.
    SegmentedControl tabs({{QStringLiteral("Авто"), {}}, {QStringLiteral("Сервер 1\n40 мс"), {}}});
    tabs.resize(360, tabs.sizeHint().height());
    tabs.show();
    QVERIFY(tabs.sizeHint().height() >
            SegmentedControl({{QStringLiteral("Авто"), {}}}).sizeHint().height());
    // -1 stands for no segment chosen.
    tabs.setCurrent(-1);
    QCOMPARE(tabs.current(), -1);
    QSignalSpy spy(&tabs, &SegmentedControl::selected);
    // While disabled, a click neither changes the choice nor emits selected.
    tabs.setEnabled(false);
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(300, 20));
    QCOMPARE(spy.count(), 0);
    tabs.setEnabled(true);
    // Once enabled again, x 300 is in the second half of the control: segment 1, with one signal.
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(300, 20));
    QCOMPARE(tabs.current(), 1);
    QCOMPARE(spy.count(), 1);
  }

  void switchRowTogglesOnAClickAnywhere() {
    SwitchRow row(QStringLiteral("Домашняя сеть"), QStringLiteral("Принтер и ТВ"));
    row.resize(360, row.heightForWidth(360));
    row.show();
    QSignalSpy spy(&row, &QAbstractButton::clicked);
    // The click lands on the text at the left, far from the switch, and still toggles the row.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(20, 10));  // on the title, not the switch
    QVERIFY(row.isChecked());
    QCOMPARE(spy.count(), 1);
    // Setting the state in code emits no clicked, so a screen can sync the row without reacting to
    // its own change.
    row.setChecked(false);  // set by the screen: no click
    QCOMPARE(spy.count(), 1);
  }

  // The dialog covers its screen, and its button closes and removes it; so does Escape.
  void dialogClosesWithItsButtonOrEscape() {
    QWidget screen;
    screen.resize(600, 400);
    screen.show();
    screen.activateWindow();
    // Key clicks only reach the dialog once its window is active, so the test waits for that
    // first.
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    // Two passes, each with a fresh dialog: the first closes it with its button, the second with
    // Escape.
    for (const bool escape : {false, true}) {
      // QPointer turns null when the dialog is deleted, which is how QTRY_VERIFY(!dialog) later
      // sees it removed.
      QPointer<Dialog> dialog = new Dialog(&screen, QStringLiteral("Код приглашения"));
      ActionButton* done = dialog->addButton(QStringLiteral("Готово"));
      QSignalSpy closed(dialog.data(), &Dialog::closed);
      dialog->open();
      // The open dialog fills its parent screen exactly.
      QCOMPARE(dialog->geometry(), screen.rect());
      QVERIFY(done->hasFocus());
      if (escape)
        QTest::keyClick(done, Qt::Key_Escape);
      else
        done->click();
      QCOMPARE(closed.count(), 1);
      QTRY_VERIFY(!dialog);
    }
  }

  // Animation runs only while there is something to see: never while the window is hidden.
  void ringAnimatesOnlyWhileShownAndWanted() {
    QWidget window;
    auto* button = new ConnectButton(&window);
    QVERIFY(!button->animating());
    button->setLook(ConnectButton::Ring::on, Tone::success, QStringLiteral("ОТКЛЮЧИТЬ"), true);
    // Asking for the ring while the window has never been shown starts nothing.
    QVERIFY2(!button->animating(), "a window never shown does no animation work");
    window.show();
    QVERIFY(button->animating());
    window.hide();
    QVERIFY(!button->animating());
    // Minimising and showing again brings the animation back.
    window.showMinimized();
    window.show();
    QVERIFY(button->animating());
    button->setLook(ConnectButton::Ring::none, Tone::primary, QStringLiteral("ПОДКЛЮЧИТЬСЯ"), true);
    QVERIFY(!button->animating());
  }

  void endlessProgressStopsWhenHidden() {
    QWidget window;
    auto* bar = new ProgressBar(&window);
    window.show();
    QVERIFY(bar->animating());
    window.hide();
    QVERIFY(!bar->animating());
    // With a known amount set while hidden, showing the window again starts no animation.
    bar->setProgress(0.5);  // a known amount needs no sweep
    window.show();
    QVERIFY(!bar->animating());
  }

  void qrCodeEncodesTheLink() {
    QrCode code;
    code.setText(QStringLiteral("http://127.0.0.1:18080/lk?tv=abc123"));
    // A non-empty text yields at least the smallest symbol's size.
    QVERIFY(code.modules() >= 21);  // version 1 is 21 modules wide
    // The three finder patterns have dark corners.
    QVERIFY(code.dark(0, 0));
    QVERIFY(code.dark(code.modules() - 1, 0));
    QVERIFY(code.dark(0, code.modules() - 1));
    code.setText({});
    // Empty text leaves no symbol: zero modules.
    QCOMPARE(code.modules(), 0);
  }
};

QTEST_MAIN(UiKitTest)
#include "ui_kit_test.moc"
