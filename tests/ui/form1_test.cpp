// The real window on Qt's offscreen platform, driven with input events, with
// a recording driver behind it.

#include "ui/qt/form1.h"
#include "build_paths.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <memory>

#include "driver/driver_link.h"
#include "recording_driver.h"
#include "scroll_bar_input.h"

using q7341::Form1;
using q7341::Index;
using q7341::testing::PartOf;
using q7341::testing::RecordingDriver;
using q7341::testing::SendMouse;

namespace {

using Calls = std::vector<std::string>;

QStringList ToQt(const Calls& calls) {
  QStringList list;
  for (const auto& call : calls) list << QString::fromStdString(call);
  return list;
}

QList<QMessageBox*> VisibleMessages(const QWidget* form) {
  QList<QMessageBox*> shown;
  for (QMessageBox* box : form->findChildren<QMessageBox*>()) {
    if (box->isVisible()) shown << box;
  }
  return shown;
}

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void opensWithInitialValuesAndOnlyStartsTheDevice();
  void controlsStandWhereTheTwipTablePutsThem();
  void windowKeepsItsSizeAndLayout();
  void tabGoesThroughTheFadersThenTheBox();
  void upKeyOnAFocusedFaderRaisesItsLevelByOne();
  void everyStepMovesByExactlyOne_data();
  void everyStepMovesByExactlyOne();
  void homeAndEndGoToTheEnds();
  void dragSendsEachPositionAndOnceMoreAtRelease();
  void typingAndDeletingRenumberKeyByKey();
  void pastingRenumbers();
  void rightClickOpensNoMenu();
  void faderNamesFollowTheChannels();
  void closingStopsTheDeviceLast();
  void missingDriverIsShownOnceAndTheWindowWorks();
  void missingEntryIsShownOnceWithoutBlocking();
  void textsFitTheirLabels();
  void theFocusedFaderIsMarked();
  void saveScreenshot();

 private:
  QScrollBar* Fader(Index index) const { return m_form->VScroll1(index); }
  QString LevelText(Index index) const { return m_form->Label3(index)->text(); }
  Calls TakeCalls() { return m_driver->TakeCalls(); }

  std::unique_ptr<RecordingDriver> m_driver;
  std::unique_ptr<Form1> m_form;
};

void Form1Test::init() {
  m_driver = std::make_unique<RecordingDriver>();
  m_form = std::make_unique<Form1>(*m_driver);
  m_form->show();
  m_form->activateWindow();  // without a window manager nobody else does
  QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void Form1Test::cleanup() {
  m_form.reset();
  m_driver.reset();
}

void Form1Test::opensWithInitialValuesAndOnlyStartsTheDevice() {
  QCOMPARE(m_form->windowTitle(), QStringLiteral("Q7341 Light Controller Demo"));
  QCOMPARE(m_form->size(), QSize(268, 223));
  const QList<QSize> icon_sizes = m_form->windowIcon().availableSizes();
  QVERIFY(icon_sizes.contains(QSize(16, 16)));
  QVERIFY(icon_sizes.contains(QSize(32, 32)));
  for (Index i = 0; i < q7341::kStripCount; ++i) {
    QCOMPARE(Fader(i)->value(), 255);
    QCOMPARE(Fader(i)->minimum(), 0);
    QCOMPARE(Fader(i)->maximum(), 255);
    QCOMPARE(LevelText(i), QStringLiteral(" 00"));
    QCOMPARE(m_form->Label2(i)->text(), QString::number(i + 1));
  }
  QCOMPARE(m_form->Text1()->text(), QStringLiteral("1"));
  QCOMPARE(m_form->Label1()->text(), QStringLiteral("Start address:"));
  QCOMPARE(QApplication::focusWidget(), Fader(0));
  QCOMPARE(ToQt(TakeCalls()), QStringList{"StartDevice()"});
}

void Form1Test::controlsStandWhereTheTwipTablePutsThem() {
  // left, top, width, height in twips; 15 twips to a pixel at 96 dpi.
  const auto px = [](int l, int t, int w, int h) { return QRect(l / 15, t / 15, w / 15, h / 15); };
  const int lefts[] = {240, 840, 1440, 2040};
  for (Index i = 0; i < q7341::kStripCount; ++i) {
    const int left = lefts[i];
    QCOMPARE(Fader(i)->geometry(), px(left, 300, 315, 2595));
    QCOMPARE(m_form->Label3(i)->geometry(), px(left, 60, 315, 195));
    QCOMPARE(m_form->Label2(i)->geometry(), px(left + 60, 3000, 375, 195));
  }
  QCOMPARE(m_form->Text1()->geometry(), px(2820, 2580, 795, 315));
  QCOMPARE(m_form->Label1()->geometry(), px(2760, 2220, 1095, 255));
}

void Form1Test::windowKeepsItsSizeAndLayout() {
  const QRect text_box = m_form->Text1()->geometry();
  const QRect fader = Fader(3)->geometry();
  m_form->resize(600, 500);
  QApplication::processEvents();
  QCOMPARE(m_form->size(), QSize(268, 223));
  QCOMPARE(m_form->Text1()->geometry(), text_box);
  QCOMPARE(Fader(3)->geometry(), fader);
}

void Form1Test::tabGoesThroughTheFadersThenTheBox() {
  const QList<QWidget*> chain = {Fader(1), Fader(2), Fader(3), m_form->Text1(), Fader(0)};
  for (QWidget* expected : chain) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), expected);
  }
  for (QLabel* label : m_form->findChildren<QLabel*>()) {
    QCOMPARE(label->focusPolicy(), Qt::NoFocus);
  }
}

void Form1Test::upKeyOnAFocusedFaderRaisesItsLevelByOne() {
  TakeCalls();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  QCOMPARE(Fader(0)->value(), 254);
  QCOMPARE(LevelText(0), QStringLiteral(" 1"));
  QCOMPARE(ToQt(TakeCalls()), QStringList{"SetData(1, 1)"});
}

void Form1Test::everyStepMovesByExactlyOne_data() {
  QTest::addColumn<int>("kind");
  QTest::newRow("up arrow button") << 0;
  QTest::newRow("track above the thumb") << 1;
  QTest::newRow("middle click in the track") << 2;
  QTest::newRow("page up key") << 3;
  QTest::newRow("wheel notch") << 4;
}

void Form1Test::everyStepMovesByExactlyOne() {
  QFETCH(int, kind);
  QScrollBar* fader = Fader(2);
  const QPoint arrow = PartOf(fader, QStyle::SC_ScrollBarSubLine).center();
  const QPoint track = PartOf(fader, QStyle::SC_ScrollBarSubPage).center() - QPoint(0, 30);
  TakeCalls();
  switch (kind) {
    case 0:
      QTest::mouseClick(fader, Qt::LeftButton, {}, arrow);
      break;
    case 1:
      QTest::mouseClick(fader, Qt::LeftButton, {}, track);
      break;
    case 2:
      SendMouse(fader, QEvent::MouseButtonPress, track, Qt::MiddleButton, Qt::MiddleButton);
      SendMouse(fader, QEvent::MouseButtonRelease, track, Qt::MiddleButton, Qt::NoButton);
      break;
    case 3:
      QTest::keyClick(fader, Qt::Key_PageUp);
      break;
    case 4: {
      const QPoint at = fader->rect().center();
      QWheelEvent wheel(at, fader->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(fader, &wheel);
      break;
    }
  }
  QCOMPARE(fader->value(), 254);
  QCOMPARE(LevelText(2), QStringLiteral(" 1"));
  QCOMPARE(ToQt(TakeCalls()), QStringList{"SetData(3, 1)"});
}

void Form1Test::homeAndEndGoToTheEnds() {
  TakeCalls();
  QTest::keyClick(Fader(1), Qt::Key_Home);
  QCOMPARE(LevelText(1), QStringLiteral(" 255"));
  QTest::keyClick(Fader(1), Qt::Key_End);
  QCOMPARE(LevelText(1), QStringLiteral(" 0"));
  QCOMPARE(ToQt(TakeCalls()), (QStringList{"SetData(2, 255)", "SetData(2, 0)"}));
}

void Form1Test::dragSendsEachPositionAndOnceMoreAtRelease() {
  QScrollBar* fader = Fader(0);
  QPoint at = PartOf(fader, QStyle::SC_ScrollBarSlider).center();
  TakeCalls();
  SendMouse(fader, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  QVERIFY(TakeCalls().empty());

  QStringList expected;
  for (int step = 0; step < 12; ++step) {
    at.ry() -= 3;
    SendMouse(fader, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    const int level = 255 - fader->sliderPosition();
    // The level text follows the thumb while the value waits for the release.
    QCOMPARE(LevelText(0), QStringLiteral(" %1").arg(level));
    QCOMPARE(fader->value(), 255);
    expected << QStringLiteral("SetData(1, %1)").arg(level);
  }
  QCOMPARE(ToQt(TakeCalls()), expected);

  SendMouse(fader, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  QCOMPARE(ToQt(TakeCalls()), QStringList{expected.back()});
  QCOMPARE(255 - fader->value(), expected.size() > 0 ? LevelText(0).trimmed().toInt() : -1);
}

void Form1Test::typingAndDeletingRenumberKeyByKey() {
  QLineEdit* box = m_form->Text1();
  box->setFocus();
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  TakeCalls();
  QTest::keyClicks(box, "123");
  QCOMPARE(ToQt(TakeCalls()),
           (QStringList{"SetChannelCount(4)", "SetChannelCount(15)", "SetChannelCount(126)"}));
  QCOMPARE(m_form->Label2(3)->text(), QStringLiteral(" 126"));
  for (int i = 0; i < 3; ++i) QTest::keyClick(box, Qt::Key_Backspace);
  QCOMPARE(ToQt(TakeCalls()), (QStringList{"SetChannelCount(15)", "SetChannelCount(4)"}));
  QCOMPARE(box->text(), QString());
  QCOMPARE(m_form->Label2(0)->text(), QStringLiteral(" 1"));
  QCOMPARE(m_form->Label2(3)->text(), QStringLiteral(" 4"));
  QCOMPARE(LevelText(0), QStringLiteral(" 00"));
}

void Form1Test::pastingRenumbers() {
  QLineEdit* box = m_form->Text1();
  box->setFocus();
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QApplication::clipboard()->setText(QStringLiteral("509"));
  TakeCalls();
  QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(box->text(), QStringLiteral("509"));
  QCOMPARE(ToQt(TakeCalls()), QStringList{"SetChannelCount(512)"});
  QCOMPARE(m_form->Label2(3)->text(), QStringLiteral(" 512"));
}

void Form1Test::rightClickOpensNoMenu() {
  bool menu_opened = false;
  QTimer closer;
  connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      menu_opened = true;
      popup->close();
    }
  });
  closer.start(20);
  QScrollBar* fader = Fader(1);
  const QPoint at = fader->mapTo(m_form.get(), fader->rect().center());
  TakeCalls();
  QTest::mouseClick(m_form->windowHandle(), Qt::RightButton, {}, at);
  QTest::qWait(100);
  QVERIFY(!menu_opened);
  QCOMPARE(fader->value(), 255);
  QVERIFY(TakeCalls().empty());
}

void Form1Test::faderNamesFollowTheChannels() {
  QCOMPARE(Fader(0)->accessibleName(), QStringLiteral("Channel 1 level"));
  m_form->Text1()->setText(QStringLiteral("9"));
  QCOMPARE(Fader(0)->accessibleName(), QStringLiteral("Channel 9 level"));
  QCOMPARE(Fader(3)->accessibleName(), QStringLiteral("Channel 12 level"));
  QCOMPARE(m_form->Label1()->buddy(), m_form->Text1());
}

void Form1Test::closingStopsTheDeviceLast() {
  QTest::keyClick(Fader(0), Qt::Key_Up);
  m_form->close();
  QVERIFY(!m_form->isVisible());
  m_form.reset();
  QCOMPARE(ToQt(TakeCalls()), (QStringList{"StartDevice()", "SetData(1, 1)", "StopDevice()"}));
}

void Form1Test::missingDriverIsShownOnceAndTheWindowWorks() {
  q7341::DriverLink link("libq7341d_not_installed.so");
  Form1 form(link);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTRY_COMPARE(VisibleMessages(&form).size(), 1);
  const QString text = VisibleMessages(&form).front()->text();
  QVERIFY2(text.contains("libq7341d_not_installed.so") && text.contains("could not be loaded") &&
               text.contains("will not reach the lighting interface"),
           qPrintable(text));

  QTest::keyClick(form.VScroll1(0), Qt::Key_Up);
  form.Text1()->setText(QStringLiteral("20"));
  QTest::qWait(50);
  QCOMPARE(form.Label3(0)->text(), QStringLiteral(" 1"));
  QCOMPARE(form.Label2(0)->text(), QStringLiteral(" 20"));
  QCOMPARE(VisibleMessages(&form).size(), 1);
}

void Form1Test::missingEntryIsShownOnceWithoutBlocking() {
  q7341::DriverLink link("libq7341d_without_SetData.so");
  Form1 form(link);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QApplication::processEvents();
  QVERIFY(VisibleMessages(&form).empty());

  // The event that finds the missing entry returns before the message shows.
  QTest::keyClick(form.VScroll1(1), Qt::Key_Up);
  QVERIFY(VisibleMessages(&form).empty());
  QTRY_COMPARE(VisibleMessages(&form).size(), 1);
  const QString text = VisibleMessages(&form).front()->text();
  QVERIFY2(text.contains("\"SetData\"") && text.contains("libq7341d_without_SetData.so"),
           qPrintable(text));
  QVERIFY(!VisibleMessages(&form).front()->isModal());

  QTest::keyClick(form.VScroll1(1), Qt::Key_Up);
  QTest::qWait(50);
  QCOMPARE(form.Label3(1)->text(), QStringLiteral(" 2"));
  QCOMPARE(VisibleMessages(&form).size(), 1);
}

void Form1Test::textsFitTheirLabels() {
  // Every text a label can show is drawn whole in its font at this scale.
  const auto check = [](const QLabel* label, const QStringList& texts) {
    const QFontMetricsF metrics(label->font(), label);
    QVERIFY2(metrics.height() <= label->contentsRect().height(),
             qPrintable(QStringLiteral("line height %1").arg(metrics.height())));
    for (const QString& text : texts) {
      const qreal width = metrics.horizontalAdvance(text);
      const QRectF ink = metrics.tightBoundingRect(text);
      QVERIFY2(width <= label->contentsRect().width() && ink.right() <= label->width(),
               qPrintable(QStringLiteral("\"%1\" is %2 px wide in a %3 px label")
                              .arg(text)
                              .arg(width)
                              .arg(label->width())));
    }
  };
  QStringList levels, channels = {"1", "2", "3", "4"};
  for (int n = 0; n <= 255; ++n) levels << QStringLiteral(" %1").arg(n);
  for (int n = 0; n <= 513; ++n) channels << QStringLiteral(" %1").arg(n);
  for (Index i = 0; i < q7341::kStripCount; ++i) {
    check(m_form->Label3(i), levels);
    check(m_form->Label2(i), channels);
  }
  check(m_form->Label1(), {m_form->Label1()->text()});
  qInfo("label font: %s %.1f pt", qPrintable(m_form->font().family()), m_form->font().pointSizeF());
  QVERIFY2(m_form->font().pointSizeF() >= 6.0, "the font must stay readable");
}

// What the screen shows of `widget` (offscreen: its own rendering).
QImage Screenshot(QWidget* widget) {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    return widget->grab().toImage();
  }
  QTest::qWait(150);  // let the paint reach the X server
  const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
  return widget->screen()
      ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
      .toImage();
}

void Form1Test::theFocusedFaderIsMarked() {
  // Faders 0 to 3 look alike but for the focus: fader 2 never has it.
  QCOMPARE(QApplication::focusWidget(), Fader(0));
  const QImage plain = Screenshot(Fader(2));
  QVERIFY2(Screenshot(Fader(0)) != plain, "the focused fader looks like the others");
  QCOMPARE(Screenshot(Fader(1)), plain);

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), Fader(1));
  QVERIFY2(Screenshot(Fader(1)) != plain, "the fader that took the focus looks the same");
  QCOMPARE(Screenshot(Fader(0)), plain);  // and the one that lost it is plain again
  for (Index i = 0; i < q7341::kStripCount; ++i) {
    QCOMPARE(Fader(i)->geometry().width(), 21);
  }
  const QString dir = QString::fromStdString(::q7341::testing::BuildPath(Q7341_ARTIFACT_DIR));
  QVERIFY(QDir().mkpath(dir));
  QVERIFY(
      Screenshot(m_form.get())
          .save(dir + QStringLiteral("/form1-%1-focus.png").arg(QGuiApplication::platformName())));
}

void Form1Test::saveScreenshot() {
  m_form->Text1()->setText(QStringLiteral("509"));
  QTest::keyClick(Fader(0), Qt::Key_Home);
  QTest::keyClick(Fader(2), Qt::Key_Up);
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
  QCOMPARE(m_form->devicePixelRatioF(), scale.toDouble());
  // On a real display, what the screen shows; offscreen, the widget's own
  // rendering. Either way in device pixels: the window's size times the scale.
  QPixmap shot;
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    shot = m_form->grab();
  } else {
    QTest::qWait(200);  // let the first paint reach the X server
    shot = m_form->screen()->grabWindow(m_form->winId());
  }
  const QSize device(qRound(268 * scale.toDouble()), qRound(223 * scale.toDouble()));
  QVERIFY2(qAbs(shot.width() - device.width()) <= 1 && qAbs(shot.height() - device.height()) <= 1,
           qPrintable(QStringLiteral("%1 x %2").arg(shot.width()).arg(shot.height())));
  const QString dir = QString::fromStdString(::q7341::testing::BuildPath(Q7341_ARTIFACT_DIR));
  QVERIFY(QDir().mkpath(dir));
  const QString path =
      dir + QStringLiteral("/form1-%1-scale-%2.png").arg(QGuiApplication::platformName(), scale);
  QVERIFY(shot.save(path));
}

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
