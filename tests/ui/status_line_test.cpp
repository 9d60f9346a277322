// The status line of the real window on Qt's offscreen platform: shown only
// with a driver that tells where the levels go, kept up to date, a problem
// standing out by its words and icon, and a details window opened by the
// mouse or the keyboard, with Copy.

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QtTest>
#include <memory>

#include "build_paths.h"
#include "recording_driver.h"
#include "ui/qt/form1.h"
#include "ui/status_line.h"

using q7341::Form1;
using q7341::testing::RecordingDriver;

namespace {

const char kWorking[] =
    "q7341d status 2\n"
    "ok\tArt-Net: sending to node-1\tArt-Net: sending\n"
    "ok\tsACN: sending on 2 networks\tsACN: sending\n"
    "\n"
    "Art-Net: sending to node-1\n"
    "  node-1 (10.0.0.7), universe 0:0:1: takes it; 44 packets a second, 312 in all, the last "
    "0.0 s ago\n";

const char kStopped[] =
    "q7341d status 2\n"
    "problem\tOLA: not running\tOLA: not running\n"
    "\n"
    "Problems\n"
    "  OLA: OLA is not running: nothing answers on 127.0.0.1:9010\n"
    "    What to do: start OLA (olad), or choose another output in this window\n";

// The stand-in's kind of form: the outputs, and sACN's universe.
const char kSettings[] =
    "q7341d settings 1\nfile\t/home/u/.config/q7341d/q7341d.ini\n"
    "group\tOutputs\nfield\toutput\toutputs\tOutputs\tsacn\t\t\twhere the levels go\n"
    "choice\tsacn\tsACN (E1.31), to the network\nchoice\tartnet\tArt-Net, to the nodes that ask\n"
    "group\tsACN\nfield\tsacn.universe\tnumber\tUniverse\t1\t\t\t1 to 63999\n"
    "field\tsacn.interface\tchoice\tNetwork\t\t\t\t\nchoice\t\tevery network\n"
    "choice\tlan0\tlan0 (10.0.0.2)\n";

}  // namespace

class StatusLineTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup();

  void theStatusTextIsReadAsItIsWritten();
  void withoutTheEntryTheWindowIsExactlyAsBefore();
  void eachOutputStandsInTheLineAndAProblemStandsOut();
  void theLineFollowsTheDriver();
  void detailsOpenByMouseAndKeyboardAndCopy();
  void theLineComesLastInTheTabOrder();
  void theLineShowsItsFocus();
  void theDetailsOpenBesideThePanelAndWrap();
  void theOutputsAreChosenInTheDetails();
  void theInterfacesOwnKindOfDriverShowsNoForm();

 private:
  Form1& Open(std::optional<std::string> status, std::optional<std::string> settings = {},
              std::optional<std::string> reply = {}) {
    m_driver = std::make_unique<RecordingDriver>();
    m_driver->SetStatus(std::move(status));
    m_driver->SetSettings(std::move(settings), std::move(reply));
    m_form = std::make_unique<Form1>(*m_driver);
    m_form->show();
    m_form->activateWindow();
    if (!QTest::qWaitForWindowActive(m_form.get())) qFatal("the window never became active");
    return *m_form;
  }

  std::unique_ptr<RecordingDriver> m_driver;
  std::unique_ptr<Form1> m_form;
};

void StatusLineTest::cleanup() {
  m_form.reset();
  m_driver.reset();
}

void StatusLineTest::theStatusTextIsReadAsItIsWritten() {
  const std::optional<q7341::StatusView> working = q7341::ParseStatus(kWorking);
  QVERIFY(working.has_value());
  QVERIFY(!working->problem);
  QCOMPARE(QString::fromStdString(working->line),
           QString::fromUtf8("Art-Net: sending \u00b7 sACN: sending"));
  QVERIFY(working->details.starts_with("Art-Net: "));
  const std::optional<q7341::StatusView> stopped = q7341::ParseStatus(kStopped);
  QVERIFY(stopped.has_value() && stopped->problem);
  QVERIFY(!q7341::ParseStatus("").has_value());
  QVERIFY(!q7341::ParseStatus("q7341d status 3\nok\tx\n\n").has_value());
  QVERIFY(!q7341::ParseStatus("q7341d status 1\nno tab here\n\n").has_value());
}

// The interface's own driver has no such entry: no line, no word of it,
// and every pixel as the window always was (the picture kept beside this
// test was taken of it before the status line existed).
void StatusLineTest::withoutTheEntryTheWindowIsExactlyAsBefore() {
  Form1& form = Open(std::nullopt);
  QVERIFY(form.StatusLine() == nullptr);
  QCOMPARE(form.size(), QSize(268, 223));
  QCOMPARE(form.findChildren<QWidget*>().size(), 14);  // four strips, the box and its caption
  if (QGuiApplication::platformName() != QLatin1String("offscreen") ||
      !qFuzzyCompare(form.devicePixelRatioF(), 1.0)) {
    return;  // the picture is of the offscreen window at scale 1
  }
  const QImage before(QString::fromStdString(::q7341::testing::BuildPath(Q7341_STATUS_REFERENCE)));
  QVERIFY(!before.isNull());
  QCOMPARE(form.grab().toImage().convertToFormat(before.format()), before);
}

void StatusLineTest::eachOutputStandsInTheLineAndAProblemStandsOut() {
  Form1& form = Open(kWorking);
  QPushButton* line = form.StatusLine();
  QVERIFY(line != nullptr);
  QCOMPARE(form.size(), QSize(268, 247));
  QVERIFY(line->geometry().top() >= form.Label2(0)->geometry().bottom());
  const QString full = QString::fromUtf8("Art-Net: sending \u00b7 sACN: sending");
  QCOMPARE(line->accessibleName(), full);
  QCOMPARE(line->toolTip(), full);
  QVERIFY(full.startsWith(line->text().chopped(1)) || line->text() == full);
  QVERIFY2(line->fontMetrics().horizontalAdvance(line->text()) + line->iconSize().width() <=
               line->width(),
           "the shown text does not fit its control");
  const QImage information = form.style()
                                 ->standardIcon(QStyle::SP_MessageBoxInformation)
                                 .pixmap(line->iconSize())
                                 .toImage();
  // The icon comes once the window has been painted.
  QTRY_VERIFY(!line->icon().isNull());
  QCOMPARE(line->icon().pixmap(line->iconSize()).toImage(), information);
  QVERIFY(m_driver->Calls() == std::vector<std::string>{"StartDevice()"});
  // Kept for people to look at (the README shows it), never a verdict.
  const QString dir = QString::fromStdString(::q7341::testing::BuildPath(Q7341_ARTIFACT_DIR));
  QVERIFY(QDir().mkpath(dir));
  const QString shot = dir + QStringLiteral("/form1-status-line-%1-scale-%2")
                                 .arg(QGuiApplication::platformName(),
                                      qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")));
  QVERIFY(form.grab().save(shot + QStringLiteral(".png")));

  m_driver->SetStatus(kStopped);
  QTRY_VERIFY_WITH_TIMEOUT(line->accessibleName().contains(QStringLiteral("OLA: not running")),
                           5000);
  const QImage warning =
      form.style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(line->iconSize()).toImage();
  QCOMPARE(line->icon().pixmap(line->iconSize()).toImage(), warning);
  QVERIFY(warning != information);
  QVERIFY(form.grab().save(shot + QStringLiteral("-problem.png")));
}

// At most twice a second, and within a second.
void StatusLineTest::theLineFollowsTheDriver() {
  Form1& form = Open(kStopped);
  QElapsedTimer since;
  m_driver->SetStatus(kWorking);
  since.start();
  QTRY_VERIFY_WITH_TIMEOUT(
      form.StatusLine()->accessibleName().startsWith(QStringLiteral("Art-Net")), 5000);
  qInfo("the line followed after %lld ms", static_cast<long long>(since.elapsed()));
}

void StatusLineTest::detailsOpenByMouseAndKeyboardAndCopy() {
  Form1& form = Open(kWorking);
  QPushButton* line = form.StatusLine();
  for (const char* how : {"click", "Enter", "Space"}) {
    QVERIFY(form.Details() == nullptr);
    if (QByteArray(how) == "click") {
      QTest::mouseClick(line, Qt::LeftButton);
    } else {
      line->setFocus();
      QTest::keyClick(line, QByteArray(how) == "Enter" ? Qt::Key_Return : Qt::Key_Space);
    }
    QTRY_VERIFY2(form.Details() != nullptr && form.Details()->isVisible(), how);
    auto* text = form.Details()->findChild<QPlainTextEdit*>();
    QVERIFY(text != nullptr);
    QVERIFY(text->toPlainText().startsWith(QStringLiteral("Art-Net: ")));
    // Kept up to date while it is open.
    m_driver->SetStatus(kStopped);
    QTRY_VERIFY_WITH_TIMEOUT(text->toPlainText().startsWith(QStringLiteral("Problems")), 5000);
    m_driver->SetStatus(kWorking);
    QTRY_VERIFY_WITH_TIMEOUT(text->toPlainText().startsWith(QStringLiteral("Art-Net: ")), 5000);
    QPushButton* copy = nullptr;
    for (QPushButton* button : form.Details()->findChildren<QPushButton*>()) {
      if (button->text().remove(QLatin1Char('&')) == QStringLiteral("Copy")) copy = button;
    }
    QVERIFY(copy != nullptr);
    QApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), text->toPlainText());
    QTest::keyClick(form.Details(), Qt::Key_Escape);
    QTRY_VERIFY(form.Details() == nullptr);
  }
}

void StatusLineTest::theLineComesLastInTheTabOrder() {
  Form1& form = Open(kWorking);
  const QList<QWidget*> chain = {form.VScroll1(1), form.VScroll1(2),  form.VScroll1(3),
                                 form.Text1(),     form.StatusLine(), form.VScroll1(0)};
  for (QWidget* expected : chain) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), expected);
  }
}

// Flat, the line would show no focus: Tab to it, and it looks different.
void StatusLineTest::theLineShowsItsFocus() {
  Form1& form = Open(kWorking);
  QPushButton* line = form.StatusLine();
  form.Text1()->setFocus();
  QTRY_VERIFY(!line->hasFocus());
  const QImage unfocused = line->grab().toImage();
  QTest::keyClick(form.Text1(), Qt::Key_Tab);
  QTRY_VERIFY(line->hasFocus());
  QVERIFY2(line->grab().toImage() != unfocused, "the focused line looks as the unfocused one");
}

void StatusLineTest::theDetailsOpenBesideThePanelAndWrap() {
  Form1& form = Open(kWorking, kSettings);
  QTest::mouseClick(form.StatusLine(), Qt::LeftButton);
  QTRY_VERIFY(form.Details() != nullptr && form.Details()->isVisible());
  QTRY_VERIFY2(!form.Details()->frameGeometry().intersects(form.frameGeometry()),
               "the details cover the panel");
  auto* text = form.Details()->findChild<QPlainTextEdit*>();
  QCOMPARE(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  QVERIFY2(!text->horizontalScrollBar()->isVisible(), "the details scroll sideways");
}

void StatusLineTest::theOutputsAreChosenInTheDetails() {
  Form1& form = Open(kWorking, kSettings,
                     "q7341d settings reply 1\nrefused\n"
                     "sacn.universe\tis not a whole number from 1 to 63999\n");
  QTest::mouseClick(form.StatusLine(), Qt::LeftButton);
  QTRY_VERIFY(form.Details() != nullptr && form.Details()->isVisible());
  q7341::OutputsForm* outputs = form.Details()->Form();
  QVERIFY(outputs != nullptr);
  QCheckBox* sacn = nullptr;
  QCheckBox* artnet = nullptr;
  for (QCheckBox* box : outputs->findChildren<QCheckBox*>()) {
    if (box->text().startsWith(QStringLiteral("sACN"))) sacn = box;
    if (box->text().startsWith(QStringLiteral("Art-Net"))) artnet = box;
  }
  QVERIFY(sacn != nullptr && artnet != nullptr);
  QVERIFY(sacn->isChecked() && !artnet->isChecked());
  QLineEdit* universe = nullptr;
  for (QLineEdit* edit : outputs->findChildren<QLineEdit*>()) {
    if (edit->accessibleName() == QStringLiteral("Universe")) universe = edit;
  }
  QVERIFY(universe != nullptr);
  // Real input: a click on each box, and the keyboard for the universe.
  QTest::mouseClick(sacn, Qt::LeftButton, {}, QPoint(4, sacn->height() / 2));
  QTest::mouseClick(artnet, Qt::LeftButton, {}, QPoint(4, artnet->height() / 2));
  universe->selectAll();
  QTest::keyClicks(universe, QStringLiteral("70000"));
  QTest::mouseClick(outputs->ApplyButton(), Qt::LeftButton);
  QVERIFY(m_driver->Changes() ==
          std::vector<std::string>{"output\tartnet\nsacn.universe\t70000\n"});
  // The driver's words beside the value it refused.
  bool shown = false;
  for (QLabel* label : outputs->findChildren<QLabel*>()) {
    shown = shown ||
            (label->isVisible() &&
             label->text() == QStringLiteral("Not taken: is not a whole number from 1 to 63999"));
  }
  QVERIFY2(shown, "the refusal is not shown beside its value");
  QCOMPARE(universe->accessibleDescription(),
           QStringLiteral("Not taken: is not a whole number from 1 to 63999"));
}

void StatusLineTest::theInterfacesOwnKindOfDriverShowsNoForm() {
  Form1& form = Open(kWorking);
  QTest::mouseClick(form.StatusLine(), Qt::LeftButton);
  QTRY_VERIFY(form.Details() != nullptr && form.Details()->isVisible());
  QVERIFY(form.Details()->Form() == nullptr);
  QVERIFY(form.Details()->findChildren<QCheckBox*>().isEmpty());
}

QTEST_MAIN(StatusLineTest)
#include "status_line_test.moc"
