#include "ui/form1.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>

#include "ui/fader_behaviour.h"
#include "ui/label_font.h"
#include "ui/twips.h"

// Outside any namespace, as Qt's resource macro requires; the resources live
// in a static library, so nothing loads them by itself.
static void InitResources() { Q_INIT_RESOURCE(q7341_ui); }

namespace q7341 {
namespace {

constexpr int kClientWidthTwips = 4020;
constexpr int kClientHeightTwips = 3345;

// Strips stand 600 twips apart; the first fader's left edge is at 240.
constexpr int kStripPitchTwips = 600;
constexpr int kFaderLeftTwips = 240;
constexpr int kChannelTextIndentTwips = 60;  // right of the fader's left edge

constexpr QRect FaderRect(Index index) {
  return TwipRect(kFaderLeftTwips + index * kStripPitchTwips, 300, 315, 2595);
}
constexpr QRect LevelTextRect(Index index) {
  return TwipRect(kFaderLeftTwips + index * kStripPitchTwips, 60, 315, 195);
}
constexpr QRect ChannelTextRect(Index index) {
  return TwipRect(kFaderLeftTwips + kChannelTextIndentTwips + index * kStripPitchTwips, 3000, 375,
                  195);
}
constexpr QRect kStartAddressRect = TwipRect(2820, 2580, 795, 315);
constexpr QRect kCaptionRect = TwipRect(2760, 2220, 1095, 255);

const char kCaption[] = "Start address:";
// Labels show at most a blank and three digits (" 255", " 513").
constexpr int kNumberDigits = 3;
constexpr qreal kSmallestReadablePoints = 6.0;

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* NewLabel(const QString& text, const QRect& geometry, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(geometry);
  return label;
}

// Read as PNG outright: left to guess the format, the reader would load and
// ask every image format plugin first.
QIcon ProgramIcon() {
  QIcon icon;
  for (const char* file : {":/icons/q7341-demo-16.png", ":/icons/q7341-demo-32.png"}) {
    QImageReader reader(QString::fromLatin1(file), "png");
    reader.setAutoDetectImageFormat(false);
    icon.addPixmap(QPixmap::fromImage(reader.read()));
  }
  return icon;
}

QString FaderAccessibleName(const QString& channel_text) {
  return Form1::tr("Channel %1 level").arg(channel_text.trimmed());
}

}  // namespace

Form1::Form1(DeviceDriver& driver, QWidget* parent)
    : QWidget(parent), m_driver(driver), m_bank(*this, driver) {
  InitResources();
  setWindowTitle(QStringLiteral("Q7341 Light Controller Demo"));
  setWindowIcon(ProgramIcon());
  // Every control stands at a fixed place, so the window keeps its size.
  setFixedSize(TwipsToPixels(kClientWidthTwips), TwipsToPixels(kClientHeightTwips));

  CreateControls();
  // Connected only now: giving the controls their initial values raises no events.
  ConnectEvents();

  m_driver.SetFailureHandler(
      [this](const DriverFailure& failure) { ReportDriverFailure(failure); });
  Form_Load();
}

Form1::~Form1() { Form_Terminate(); }

void Form1::CreateControls() {
  // The platform's default font clips the labels' texts; use the largest
  // size in which each of them is drawn whole.
  setFont(FitLabelFont(font(), ChannelTextRect(0).size().boundedTo(LevelTextRect(0).size()),
                       kNumberDigits, tr(kCaption), kCaptionRect.size(), kSmallestReadablePoints));

  auto* fader_style = new FaderStyle(QStyleFactory::create(style()->name()));
  fader_style->setParent(this);
  auto* middle_as_left = new MiddleButtonAsLeft(this);

  for (Index i = 0; i < kStripCount; ++i) {
    auto* fader = new QScrollBar(Qt::Vertical, this);
    fader->setStyle(fader_style);
    fader->installEventFilter(middle_as_left);
    fader->setGeometry(FaderRect(i));
    fader->setRange(kFaderTop, kFaderBottom);
    // Arrows, track clicks, keys and wheel notches all move by one level.
    fader->setSingleStep(1);
    fader->setPageStep(1);
    fader->setValue(kInitialFaderPosition);
    // Changes commit at the end of a drag; the positions on the way are
    // reported by sliderMoved.
    fader->setTracking(false);
    fader->setFocusPolicy(Qt::StrongFocus);
    fader->setContextMenuPolicy(Qt::PreventContextMenu);
    fader->setAccessibleName(FaderAccessibleName(FromUtf8(InitialChannelText(i))));
    m_vscroll1[Slot(i)] = fader;

    m_label3[Slot(i)] = NewLabel(FromUtf8(kInitialLevelText), LevelTextRect(i), this);
    m_label2[Slot(i)] = NewLabel(FromUtf8(InitialChannelText(i)), ChannelTextRect(i), this);
  }

  m_text1 = new QLineEdit(FromUtf8(kInitialStartAddressText), this);
  m_text1->setGeometry(kStartAddressRect);
  m_text1->setAccessibleName(tr(kCaption));

  m_label1 = NewLabel(tr(kCaption), kCaptionRect, this);
  m_label1->setBuddy(m_text1);

  for (Index i = 0; i + 1 < kStripCount; ++i) setTabOrder(VScroll1(i), VScroll1(i + 1));
  setTabOrder(VScroll1(kStripCount - 1), m_text1);
  VScroll1(0)->setFocus();
}

void Form1::ConnectEvents() {
  for (Index i = 0; i < kStripCount; ++i) {
    QScrollBar* fader = VScroll1(i);
    connect(fader, &QScrollBar::valueChanged, this, [this, i] { VScroll1_Change(i); });
    connect(fader, &QScrollBar::sliderMoved, this, [this, i] { VScroll1_Scroll(i); });
  }
  connect(m_text1, &QLineEdit::textChanged, this, &Form1::Text1_Change);
}

void Form1::Form_Load() { m_driver.StartDevice(); }

void Form1::Form_Terminate() {
  // Nobody is left to read a report at this point.
  m_driver.SetFailureHandler({});
  m_driver.StopDevice();
}

void Form1::Text1_Change() { m_bank.ApplyStartAddress(); }

void Form1::VScroll1_Change(Index index) { m_bank.SendStripLevel(index); }

void Form1::VScroll1_Scroll(Index index) { m_bank.SendStripLevel(index); }

std::int16_t Form1::FaderPosition(Index index) const {
  // While the thumb is dragged the value stays put; the thumb's position is
  // what the user sees.
  return static_cast<std::int16_t>(VScroll1(index)->sliderPosition());
}

std::string Form1::LevelText(Index index) const { return Label3(index)->text().toStdString(); }

void Form1::SetLevelText(Index index, std::string_view text) {
  Label3(index)->setText(FromUtf8(text));
}

std::string Form1::ChannelText(Index index) const { return Label2(index)->text().toStdString(); }

void Form1::SetChannelText(Index index, std::string_view text) {
  const QString channel = FromUtf8(text);
  Label2(index)->setText(channel);
  VScroll1(index)->setAccessibleName(FaderAccessibleName(channel));
}

std::string Form1::StartAddressText() const { return m_text1->text().toStdString(); }

void Form1::ReportDriverFailure(const DriverFailure& failure) {
  const QString library = QString::fromStdString(failure.library);
  const QString reason = QString::fromStdString(failure.reason);
  const QString message =
      failure.library_missing
          ? tr("The driver library \"%1\" could not be loaded:\n%2\n\n"
               "Levels will not reach the lighting interface. The panel still works.")
                .arg(library, reason)
          : tr("The driver library \"%1\" has no entry \"%2\":\n%3\n\n"
               "Those calls are skipped, so the lighting interface will not follow "
               "the panel fully.")
                .arg(library, QString::fromStdString(failure.entry), reason);
  // Shown once the event that found the fault has finished, never blocking it.
  QMetaObject::invokeMethod(
      this, [this, message] { ShowDriverProblem(message); }, Qt::QueuedConnection);
}

void Form1::ShowDriverProblem(const QString& message) {
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
  box->setTextFormat(Qt::PlainText);  // the loader's words are shown as they are
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

}  // namespace q7341
