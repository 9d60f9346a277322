// A long random run of real input events on the real window (offscreen),
// checked after every event against a model of the panel written
// independently of the code under test: it predicts every driver call, every
// level and channel text, and where the keyboard focus is.
//
// The run is reproducible: set Q7341_MONKEY_SEED to the seed printed on a
// failure (and Q7341_MONKEY_EVENTS to change the length).

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>

#include "recording_driver.h"
#include "scroll_bar_input.h"
#include "ui/qt/form1.h"

using q7341::testing::PartOf;
using q7341::testing::SendMouse;

namespace {

constexpr int kStrips = 4;
constexpr int kTextBox = kStrips;  // focus index of the start-address box

// The panel as its user sees it.
class Model {
 public:
  Model() {
    for (int i = 0; i < kStrips; ++i) {
      channel[i] = i + 1;
      channel_text[i] = QString::number(i + 1);
    }
  }

  // A fader's committed position changed to `to`.
  void FaderChanged(int strip, int to) {
    position[strip] = to;
    ShowLevel(strip, to);
  }
  // A dragged thumb reached `to`; the committed position waits.
  void ShowLevel(int strip, int to) {
    level_text[strip] = QStringLiteral(" %1").arg(255 - to);
    calls << QStringLiteral("SetData(%1, %2)").arg(channel[strip]).arg(255 - to);
  }
  // The start-address box now holds `text`.
  void StartAddressEdited(const QString& text) {
    const double v = Read(text);
    if (!(v > 0 && v < 510)) return;
    const int first = static_cast<int>(std::nearbyint(v));  // ties to even
    const int last = static_cast<int>(std::nearbyint(v + 3));
    for (int n = first, strip = 0; n <= last && strip < kStrips; ++n, ++strip) {
      channel[strip] = n;
      channel_text[strip] = QStringLiteral(" %1").arg(n);
    }
    calls << QStringLiteral("SetChannelCount(%1)").arg(last);
  }

  std::array<int, kStrips> position{255, 255, 255, 255};
  std::array<int, kStrips> channel{};
  std::array<QString, kStrips> level_text{" 00", " 00", " 00", " 00"};
  std::array<QString, kStrips> channel_text;
  int focus = 0;
  QStringList calls;

 private:
  // The number a text begins with, blanks, tabs and line feeds ignored.
  static double Read(const QString& text) {
    std::string s = text.toStdString();
    std::erase_if(s, [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
    static const std::regex hex("^&[hH]([0-9a-fA-F]*)");
    static const std::regex octal("^&[oO]([0-7]*)");
    static const std::regex decimal("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?");
    std::smatch match;
    const auto radix = [](const std::string& digits, int base) {
      double value = 0;
      for (char c : digits) value = value * base + std::stoi(std::string(1, c), nullptr, base);
      return value;
    };
    if (std::regex_search(s, match, hex)) return radix(match[1], 16);
    if (std::regex_search(s, match, octal)) return radix(match[1], 8);
    if (std::regex_search(s, match, decimal)) return std::strtod(match[0].str().c_str(), nullptr);
    return 0;
  }
};

}  // namespace

class MonkeyTest : public QObject {
  Q_OBJECT

 private slots:
  void randomEventsMatchTheModel();

 private:
  void FaderKey(int strip, int key);
  void Wheel(int strip, int notches);
  void Click(int strip, QStyle::SubControl part, Qt::MouseButton button);
  void Drag(int strip, std::mt19937& random);
  void Edit(std::mt19937& random);
  void FocusBox();

  QScrollBar* Fader(int strip) const { return m_form->VScroll1(static_cast<q7341::Index>(strip)); }

  q7341::Form1* m_form = nullptr;
  Model m_model;
  QString m_last;  // the last event, for failure messages
};

void MonkeyTest::FaderKey(int strip, int key) {
  const int from = m_model.position[strip];
  int to = from;
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_PageUp:
      to = std::max(0, from - 1);
      break;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
      to = std::min(255, from + 1);
      break;
    case Qt::Key_Home:
      to = 0;
      break;
    case Qt::Key_End:
      to = 255;
      break;
  }
  m_last = QStringLiteral("key %1 on fader %2").arg(key, 0, 16).arg(strip);
  QTest::keyClick(Fader(strip), static_cast<Qt::Key>(key));
  if (to != from) m_model.FaderChanged(strip, to);
}

void MonkeyTest::Wheel(int strip, int notches) {
  QScrollBar* fader = Fader(strip);
  const QPoint at = fader->rect().center();
  m_last = QStringLiteral("wheel %1 on fader %2").arg(notches).arg(strip);
  QWheelEvent wheel(at, fader->mapToGlobal(at), {}, QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(fader, &wheel);
  const int from = m_model.position[strip];
  const int to = std::clamp(from - notches, 0, 255);  // one position per notch
  if (to != from) m_model.FaderChanged(strip, to);
}

void MonkeyTest::Click(int strip, QStyle::SubControl part, Qt::MouseButton button) {
  QScrollBar* fader = Fader(strip);
  const QRect rect = PartOf(fader, part);
  if (rect.height() < 3) return;  // the thumb fills that end of the track
  m_last = QStringLiteral("click %1 on part %2 of fader %3").arg(button).arg(part).arg(strip);
  QTest::mouseClick(fader, button, {}, rect.center());
  m_model.focus = strip;
  const bool up = part == QStyle::SC_ScrollBarSubLine || part == QStyle::SC_ScrollBarSubPage;
  const int from = m_model.position[strip];
  const int to = std::clamp(from + (up ? -1 : 1), 0, 255);
  if (to != from) m_model.FaderChanged(strip, to);
}

void MonkeyTest::Drag(int strip, std::mt19937& random) {
  QScrollBar* fader = Fader(strip);
  const QRect groove = PartOf(fader, QStyle::SC_ScrollBarGroove);
  const QRect thumb = PartOf(fader, QStyle::SC_ScrollBarSlider);
  QPoint at = thumb.center();
  const int click_offset = at.y() - thumb.y();
  const int span = groove.bottom() - thumb.height() + 1 - groove.y();
  m_last = QStringLiteral("drag of fader %1").arg(strip);
  QTest::mousePress(fader, Qt::LeftButton, {}, at);  // as a user's press: it takes the focus
  m_model.focus = strip;
  const int start = m_model.position[strip];
  int shown = start;
  const int moves = std::uniform_int_distribution(1, 8)(random);
  for (int i = 0; i < moves; ++i) {
    at.setY(std::clamp(at.y() + std::uniform_int_distribution(-40, 40)(random), 0,
                       fader->height() - 1));
    SendMouse(fader, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    const int to =
        QStyle::sliderValueFromPosition(0, 255, at.y() - click_offset - groove.y(), span);
    if (to != shown) {
      m_model.ShowLevel(strip, to);
      shown = to;
    }
  }
  QTest::mouseRelease(fader, Qt::LeftButton, {}, at);
  // The release commits the last position: one more call if it moved.
  if (shown != start) m_model.FaderChanged(strip, shown);
}

void MonkeyTest::FocusBox() {
  QLineEdit* box = m_form->Text1();
  m_last = QStringLiteral("click into the start-address box");
  QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
  m_model.focus = kTextBox;
}

void MonkeyTest::Edit(std::mt19937& random) {
  static const QStringList kPieces = {
      "0", "1", "2", "3", "5", "7", "9", "0", "1", "5",      "+",      "-",      ".", "e",
      "E", "&", "H", "h", "O", "o", "F", "x", " ", "\u00e9", "\u0663", "\uff17", ",", "a"};
  static const QStringList kPastes = {"509",  "510", "0.3",     "2.5",   "1.5",
                                      "&H1F", "1e2", " 7 ",     "7xyz",  "-3",
                                      "",     "abc", "1e99999", "508.5", "\u0663\u0663"};
  if (m_model.focus != kTextBox) FocusBox();
  QLineEdit* box = m_form->Text1();
  QSignalSpy edits(box, &QLineEdit::textChanged);
  const int kind = std::uniform_int_distribution(0, 9)(random);
  if (kind <= 4) {
    const QString piece =
        kPieces[std::uniform_int_distribution<qsizetype>(0, kPieces.size() - 1)(random)];
    m_last = QStringLiteral("typing \"%1\"").arg(piece);
    // A key event carrying the text: QTest's key names cover ASCII only.
    QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, piece, Qt::NoModifier);
  } else if (kind == 5) {
    m_last = QStringLiteral("backspace");
    QTest::keyClick(box, Qt::Key_Backspace);
  } else if (kind == 6) {
    const int keys[] = {Qt::Key_Delete, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End};
    const int key = keys[std::uniform_int_distribution(0, 4)(random)];
    m_last = QStringLiteral("key %1 in the box").arg(key, 0, 16);
    QTest::keyClick(box, static_cast<Qt::Key>(key));
  } else if (kind == 7) {
    m_last = QStringLiteral("select all");
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  } else {
    const QString paste =
        kPastes[std::uniform_int_distribution<qsizetype>(0, kPastes.size() - 1)(random)];
    m_last = QStringLiteral("paste \"%1\"").arg(paste);
    QApplication::clipboard()->setText(paste);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
  }
  // Each change the box notifies is one edit for the panel.
  for (const QList<QVariant>& edit : edits) m_model.StartAddressEdited(edit.at(0).toString());
}

void MonkeyTest::randomEventsMatchTheModel() {
  QVERIFY(std::fegetround() == FE_TONEAREST);
  const unsigned seed = qEnvironmentVariableIsSet("Q7341_MONKEY_SEED")
                            ? qEnvironmentVariable("Q7341_MONKEY_SEED").toUInt()
                            : 20261213u;
  const int events = qEnvironmentVariableIsSet("Q7341_MONKEY_EVENTS")
                         ? qEnvironmentVariable("Q7341_MONKEY_EVENTS").toInt()
                         : 12000;
  qInfo("seed %u, %d events", seed, events);
  std::mt19937 random(seed);

  q7341::testing::RecordingDriver driver;
  auto form = std::make_unique<q7341::Form1>(driver);
  m_form = form.get();
  form->show();
  QVERIFY(QTest::qWaitForWindowActive(m_form));
  m_model = Model();
  m_model.calls << "StartDevice()";

  const std::array<QWidget*, kStrips + 1> focus_chain = {Fader(0), Fader(1), Fader(2), Fader(3),
                                                         m_form->Text1()};
  for (int event = 0; event < events; ++event) {
    const int strip = std::uniform_int_distribution(0, kStrips - 1)(random);
    const int dice = std::uniform_int_distribution(0, 99)(random);
    if (dice < 25) {
      if (m_model.focus == kTextBox) {
        QTest::keyClick(m_form->Text1(), Qt::Key_Tab);  // to fader 0
        m_model.focus = 0;
      }
      const int keys[] = {Qt::Key_Up,     Qt::Key_Down,     Qt::Key_Up,   Qt::Key_Down,
                          Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
      const int key = keys[std::uniform_int_distribution(0, dice < 3 ? 7 : 5)(random)];
      FaderKey(m_model.focus, key);
    } else if (dice < 35) {
      Wheel(strip, std::uniform_int_distribution(0, 1)(random) ? 1 : -1);
    } else if (dice < 45) {
      Click(strip,
            std::uniform_int_distribution(0, 1)(random) ? QStyle::SC_ScrollBarSubLine
                                                        : QStyle::SC_ScrollBarAddLine,
            Qt::LeftButton);
    } else if (dice < 55) {
      Click(strip,
            std::uniform_int_distribution(0, 1)(random) ? QStyle::SC_ScrollBarSubPage
                                                        : QStyle::SC_ScrollBarAddPage,
            dice < 52 ? Qt::LeftButton : Qt::MiddleButton);
    } else if (dice < 60) {
      Drag(strip, random);
    } else if (dice < 67) {
      const bool back = std::uniform_int_distribution(0, 1)(random) == 1;
      m_last = back ? QStringLiteral("backtab") : QStringLiteral("tab");
      QTest::keyClick(focus_chain[static_cast<std::size_t>(m_model.focus)],
                      back ? Qt::Key_Backtab : Qt::Key_Tab);
      m_model.focus = (m_model.focus + (back ? kStrips : 1)) % (kStrips + 1);
    } else {
      Edit(random);
    }

    const QString where = QStringLiteral("seed %1, event %2 (%3)").arg(seed).arg(event).arg(m_last);
    const QStringList calls = [&] {
      QStringList list;
      for (const std::string& call : driver.Calls()) list << QString::fromStdString(call);
      return list;
    }();
    QVERIFY2(calls == m_model.calls,
             qPrintable(where + QStringLiteral(": calls end with %1, model says %2")
                                    .arg(calls.mid(calls.size() - 3).join(" "),
                                         m_model.calls.mid(m_model.calls.size() - 3).join(" "))));
    for (int i = 0; i < kStrips; ++i) {
      const auto index = static_cast<q7341::Index>(i);
      QVERIFY2(m_form->Label3(index)->text() == m_model.level_text[i],
               qPrintable(where + QStringLiteral(": level text %1").arg(i)));
      QVERIFY2(m_form->Label2(index)->text() == m_model.channel_text[i],
               qPrintable(where + QStringLiteral(": channel text %1").arg(i)));
      QVERIFY2(Fader(i)->value() == m_model.position[i],
               qPrintable(where + QStringLiteral(": fader %1 position").arg(i)));
    }
    QVERIFY2(QApplication::focusWidget() == focus_chain[static_cast<std::size_t>(m_model.focus)],
             qPrintable(where + QStringLiteral(": focus")));
  }
  form.reset();
  QCOMPARE(QString::fromStdString(driver.Calls().back()), QStringLiteral("StopDevice()"));
}

QTEST_MAIN(MonkeyTest)
#include "monkey_test.moc"
