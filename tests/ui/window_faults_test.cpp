// The real window with faulty drivers, loaded through the real dlopen path,
// and with hostile texts pasted into the start-address box. Nothing may
// crash, and every call that can be made is made, in order.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QtTest>

#include "driver/driver_link.h"
#include "recorded_calls.h"
#include "recording_driver.h"
#include "ui/qt/form1.h"

using q7341::DriverLink;
using q7341::Form1;
using q7341::testing::RecordedCalls;
using q7341::testing::RecordingDriver;

namespace {

QStringList ToQt(const std::vector<std::string>& calls) {
  QStringList list;
  for (const auto& call : calls) list << QString::fromStdString(call);
  return list;
}

int VisibleMessages(const QWidget* form) {
  int shown = 0;
  for (const QMessageBox* box : form->findChildren<QMessageBox*>()) shown += box->isVisible();
  return shown;
}

void Paste(QLineEdit* box, const QString& text) {
  box->setFocus();
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QApplication::clipboard()->setText(text);
  QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
}

// A short session: a level, a renumbering, another level, then the window
// is closed and destroyed.
void RunSession(Form1& form) {
  QTest::keyClick(form.VScroll1(0), Qt::Key_Up);
  Paste(form.Text1(), QStringLiteral("9"));
  QTest::keyClick(form.VScroll1(1), Qt::Key_Home);
  QApplication::processEvents();
}

}  // namespace

class WindowFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void missingEntryIsSkippedAndShownOnce_data();
  void missingEntryIsSkippedAndShownOnce();
  void blockingDriverStillGetsEveryCallInOrder();
  void hostileTextsAreHandledAtOnce_data();
  void hostileTextsAreHandledAtOnce();
};

void WindowFaultsTest::missingEntryIsSkippedAndShownOnce_data() {
  QTest::addColumn<QString>("entry");
  for (const char* entry : {"StartDevice", "SetData", "SetChannelCount", "StopDevice"}) {
    QTest::newRow(entry) << entry;
  }
}

void WindowFaultsTest::missingEntryIsSkippedAndShownOnce() {
  QFETCH(QString, entry);
  const std::string library = "libq7341d_without_" + entry.toStdString() + ".so";
  {
    DriverLink link(library);
    Form1 form(link);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    RunSession(form);
    RunSession(form);
    // Found on its first call, reported once; a missing StopDevice is only
    // found as the window goes, when nobody is left to tell.
    QTRY_COMPARE(VisibleMessages(&form), entry == "StopDevice" ? 0 : 1);
    QCOMPARE(form.Label3(0)->text(), QStringLiteral(" 2"));
    QCOMPARE(form.Label2(3)->text(), QStringLiteral(" 12"));
  }
  QStringList expected = {"StartDevice()",    "SetData(1, 1)", "SetChannelCount(12)",
                          "SetData(10, 255)", "SetData(9, 2)", "SetChannelCount(12)",
                          "StopDevice()"};
  expected.removeIf([&](const QString& call) { return call.startsWith(entry + "("); });
  QCOMPARE(ToQt(RecordedCalls(library)), expected);
}

void WindowFaultsTest::blockingDriverStillGetsEveryCallInOrder() {
  const std::string library = "libq7341d_slow.so";  // 50 ms in every call
  {
    DriverLink link(library);
    Form1 form(link);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (int i = 0; i < 5; ++i) QTest::keyClick(form.VScroll1(2), Qt::Key_Up);
    QTest::keyClicks(form.Text1(), "2");  // "12"
    QTest::keyClick(form.VScroll1(2), Qt::Key_Down);
    QCOMPARE(form.Label3(2)->text(), QStringLiteral(" 4"));
    QCOMPARE(form.Label2(2)->text(), QStringLiteral(" 14"));
    QCOMPARE(VisibleMessages(&form), 0);
  }
  QCOMPARE(ToQt(RecordedCalls(library)),
           (QStringList{"StartDevice()", "SetData(3, 1)", "SetData(3, 2)", "SetData(3, 3)",
                        "SetData(3, 4)", "SetData(3, 5)", "SetChannelCount(15)", "SetData(14, 4)",
                        "StopDevice()"}));
}

void WindowFaultsTest::hostileTextsAreHandledAtOnce_data() {
  QTest::addColumn<QString>("paste");
  QTest::addColumn<int>("box_length");  // what the box keeps
  QTest::addColumn<QString>("first_channel");
  QTest::addColumn<QStringList>("calls");
  constexpr int kBox = 32767;  // the box's longest text
  const QStringList none;
  QTest::newRow("box full of digits") << QString(kBox, '9') << kBox << "1" << none;
  QTest::newRow("box full of junk") << QString(kBox, 'x') << kBox << "1" << none;
  QTest::newRow("a digit then junk")
      << "7" + QString(kBox - 1, '#') << kBox << " 7" << QStringList{"SetChannelCount(10)"};
  QTest::newRow("a digit then blanks then a digit")
      << "2" + QString(kBox - 2, ' ') + "5" << kBox << " 25" << QStringList{"SetChannelCount(28)"};
  QTest::newRow("longer than the box") << "3" + QString(40000, '0') << kBox << "1" << none;
  QTest::newRow("huge exponent") << "1e99999" << 7 << "1" << none;
  QTest::newRow("tiny exponent") << "1e-99999" << 8 << "1" << none;
  QTest::newRow("control character first") << QString(
                                                  "\x01"
                                                  "7")
                                           << 2 << "1" << none;
  QTest::newRow("control character after")
      << QString("7\x01") << 2 << " 7" << QStringList{"SetChannelCount(10)"};
  QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0663\u0664") << 2 << "1" << none;
  QTest::newRow("fullwidth digits") << QString::fromUtf8("\uff17") << 1 << "1" << none;
  QTest::newRow("digits then another script")
      << QString::fromUtf8("12\u4e00") << 3 << " 12" << QStringList{"SetChannelCount(15)"};
}

void WindowFaultsTest::hostileTextsAreHandledAtOnce() {
  QFETCH(QString, paste);
  QFETCH(int, box_length);
  QFETCH(QString, first_channel);
  QFETCH(QStringList, calls);
  RecordingDriver driver;
  Form1 form(driver);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  driver.TakeCalls();
  Paste(form.Text1(), paste);
  QCOMPARE(form.Text1()->text().size(), box_length);
  QCOMPARE(form.Label2(0)->text(), first_channel);
  QCOMPARE(ToQt(driver.TakeCalls()), calls);
  QTest::keyClick(form.VScroll1(0), Qt::Key_Up);
  QCOMPARE(form.Label3(0)->text(), QStringLiteral(" 1"));
}

QTEST_MAIN(WindowFaultsTest)
#include "window_faults_test.moc"
