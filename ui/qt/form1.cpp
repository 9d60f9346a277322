#include "ui/qt/form1.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <optional>

#include "ui/label_font.h"
#include "ui/layout.h"
#include "ui/qt/fader_behaviour.h"
#include "ui/qt/status_button.h"
#include "ui/qt/status_details.h"

namespace q7341 {
namespace {

// Qt lays out in device-independent pixels, 96 to the inch; it scales them
// for the screen.
constexpr int kLogicalDpi = 96;

constexpr QRect ToPixels(const layout::TwipRect& twips) {
  return QRect(layout::TwipsToPixels(twips.left, kLogicalDpi),
               layout::TwipsToPixels(twips.top, kLogicalDpi),
               layout::TwipsToPixels(twips.width, kLogicalDpi),
               layout::TwipsToPixels(twips.height, kLogicalDpi));
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Caption() { return Form1::tr(layout::kStartAddressCaptionText); }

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

// The platform's default font clips the labels' texts: the largest size in
// which each of them is drawn whole.
QFont LabelFont(const QFont& base) {
  std::optional<std::pair<double, QFontMetricsF>> metrics;  // one size at a time
  const MeasureText measure = [&](double points, std::string_view text) {
    if (!metrics || metrics->first != points) {
      QFont font = base;
      font.setPointSizeF(points);
      metrics.emplace(points, QFontMetricsF(font));
    }
    return TextSize{metrics->second.horizontalAdvance(FromUtf8(text)), metrics->second.height()};
  };
  const double points =
      PanelLabelPoints(base.pointSizeF(), measure, kLogicalDpi, Caption().toStdString());
  QFont font = base;
  if (points != base.pointSizeF()) font.setPointSizeF(points);
  return font;
}

}  // namespace

Form1::Form1(DeviceDriver& driver, QWidget* parent)
    : QWidget(parent), m_panel(*this, *this, driver) {
  setWindowTitle(QString::fromLatin1(layout::kWindowTitle));
  setWindowIcon(ProgramIcon());
  // Every control stands at a fixed place, so the window keeps its size.
  setFixedSize(layout::TwipsToPixels(layout::kClientWidth, kLogicalDpi),
               layout::TwipsToPixels(layout::kClientHeight, kLogicalDpi));

  CreateControls();
  // Connected only now: giving the controls their initial values raises no events.
  ConnectEvents();
  m_panel.Form_Load();
  // A driver that tells where the levels go gets a status line; with one
  // that cannot, the window stays as it is.
  if (const std::optional<StatusView> status = m_panel.Status()) CreateStatusLine(*status);
}

Form1::~Form1() { m_panel.Form_Terminate(); }

void Form1::CreateControls() {
  setFont(LabelFont(font()));

  auto* fader_style = new FaderStyle(QStyleFactory::create(style()->name()));
  fader_style->setParent(this);
  auto* middle_as_left = new MiddleButtonAsLeft(this);

  for (Index i = 0; i < kStripCount; ++i) {
    auto* fader = new QScrollBar(Qt::Vertical, this);
    fader->setStyle(fader_style);
    fader->installEventFilter(middle_as_left);
    fader->setGeometry(ToPixels(layout::Fader(i)));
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
    m_vscroll1[Slot(i)] = fader;

    m_label3[Slot(i)] = NewLabel(FromUtf8(kInitialLevelText), ToPixels(layout::LevelText(i)), this);
    m_label2[Slot(i)] =
        NewLabel(FromUtf8(InitialChannelText(i)), ToPixels(layout::ChannelText(i)), this);
  }

  m_text1 = new QLineEdit(FromUtf8(kInitialStartAddressText), this);
  m_text1->setGeometry(ToPixels(layout::kStartAddressBox));
  m_text1->setAccessibleName(Caption());

  m_label1 = NewLabel(Caption(), ToPixels(layout::kStartAddressCaption), this);
  m_label1->setBuddy(m_text1);
  m_panel.NameFaders();

  QWidget* previous = nullptr;
  for (const layout::FocusStop& stop : layout::kTabOrder) {
    QWidget* control = stop.kind == layout::FocusStop::Kind::kFader
                           ? static_cast<QWidget*>(VScroll1(stop.index))
                           : static_cast<QWidget*>(m_text1);
    if (previous != nullptr) setTabOrder(previous, control);
    previous = control;
  }
  VScroll1(layout::kTabOrder.front().index)->setFocus();
}

void Form1::CreateStatusLine(const StatusView& status) {
  setFixedSize(layout::TwipsToPixels(layout::kClientWidth, kLogicalDpi),
               layout::TwipsToPixels(layout::kClientHeightWithStatus, kLogicalDpi));
  m_status_line = new StatusButton(this);
  m_status_line->setGeometry(ToPixels(layout::kStatusLine));
  // Enter as well as Space and a click open the details.
  m_status_line->setAutoDefault(true);
  m_status_line->setAccessibleDescription(tr(layout::kStatusLineDescription));
  setTabOrder(m_text1, m_status_line);
  connect(m_status_line, &QPushButton::clicked, this, &Form1::OpenDetails);
  ShowStatus(status);
  m_status_line->show();
  // The icon waits for the first paint: the first look-up in the desktop's
  // icon theme takes a few milliseconds, which the window shows without.
  m_status_line->installEventFilter(this);
  // At most twice a second: the driver's copy is cheap, the eye slower.
  m_status_timer = new QTimer(this);
  m_status_timer->setInterval(500);
  connect(m_status_timer, &QTimer::timeout, this, [this] {
    if (const std::optional<StatusView> now = m_panel.Status()) ShowStatus(*now);
    // A settings file edited by hand was taken: the form shows it.
    if (m_panel.TakeSettingsRenewed() && m_details) m_details->ReloadSettings();
  });
  m_status_timer->start();
}

void Form1::ShowStatus(const StatusView& status) {
  if (status != m_shown || m_status_line->text().isEmpty()) {
    m_shown = status;
    const QString line = FromUtf8(status.line);
    ShowStatusIcon();
    const int room = m_status_line->width() - m_status_line->iconSize().width() -
                     3 * fontMetrics().averageCharWidth();
    m_status_line->setText(fontMetrics().elidedText(line, Qt::ElideRight, room));
    m_status_line->setToolTip(line);
    m_status_line->setAccessibleName(line);
  }
  if (m_details) m_details->SetDetails(FromUtf8(status.details));
}

// A problem stands out by its words and the standard warning icon.
void Form1::ShowStatusIcon() {
  if (m_information_icon.isNull()) return;  // not yet looked up
  m_status_line->setIcon(m_shown.problem ? m_warning_icon : m_information_icon);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_status_line && event->type() == QEvent::Paint && m_information_icon.isNull()) {
    m_status_line->removeEventFilter(this);
    QTimer::singleShot(0, this, [this] {
      m_information_icon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
      m_warning_icon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
      ShowStatusIcon();
    });
  }
  return QWidget::eventFilter(watched, event);
}

void Form1::OpenDetails() {
  if (!m_details) {
    m_details = new StatusDetails(
        this, [this] { return m_panel.Settings(); },
        [this](const SettingsForm& form, const std::map<std::string, std::string>& values) {
          return m_panel.ApplySettings(form, values);
        });
    m_details->setAttribute(Qt::WA_DeleteOnClose);
  }
  m_details->SetDetails(FromUtf8(m_shown.details));
  m_details->show();
  m_details->raise();
  m_details->activateWindow();
}

void Form1::ConnectEvents() {
  for (Index i = 0; i < kStripCount; ++i) {
    QScrollBar* fader = VScroll1(i);
    connect(fader, &QScrollBar::valueChanged, this, [this, i] { m_panel.VScroll1_Change(i); });
    connect(fader, &QScrollBar::sliderMoved, this, [this, i] { m_panel.VScroll1_Scroll(i); });
  }
  connect(m_text1, &QLineEdit::textChanged, this, [this] { m_panel.Text1_Change(); });
}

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
  Label2(index)->setText(FromUtf8(text));
}

std::string Form1::StartAddressText() const { return m_text1->text().toStdString(); }

void Form1::PostAfterEvent(std::function<void()> work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void Form1::ShowNotice(const std::string& text) {
  // Also on standard error: in a terminal, or in the journal when started
  // from the desktop's menu, the reason stays after the box is closed.
  std::fprintf(stderr, "q7341-demo: %s\n", text.c_str());
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), QString::fromStdString(text),
                              QMessageBox::Ok, this);
  box->setTextFormat(Qt::PlainText);  // the loader's words are shown as they are
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

void Form1::SetFaderName(Index index, const std::string& name) {
  VScroll1(index)->setAccessibleName(QString::fromStdString(name));
}

}  // namespace q7341
