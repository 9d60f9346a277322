#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <array>

#include "control/device_driver.h"
#include "control/strip_bank.h"
#include "ui/panel.h"
#include "ui/qt/status_details.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTimer;

namespace q7341 {

/// The program's only window: four channel strips and the start-address box.
/// Its life is the program's: creating it starts the device, destroying it
/// stops the device.
class Form1 final : public QWidget, public StripView, private PanelHost {
  Q_OBJECT

 public:
  /// Creates the window with its initial values and starts the device.
  explicit Form1(DeviceDriver& driver, QWidget* parent = nullptr);
  /// Stops the device.
  ~Form1() override;

  /// The fader of strip `index`, 0 to 3.
  QScrollBar* VScroll1(Index index) const { return m_vscroll1.at(Slot(index)); }
  /// The channel text of strip `index`, below its fader.
  QLabel* Label2(Index index) const { return m_label2.at(Slot(index)); }
  /// The level text of strip `index`, above its fader.
  QLabel* Label3(Index index) const { return m_label3.at(Slot(index)); }
  /// The start-address box.
  QLineEdit* Text1() const { return m_text1; }
  /// The start-address box's caption.
  QLabel* Label1() const { return m_label1; }
  /// The status line, under the controls: where the levels go, when the
  /// driver tells it (the stand-in does); null with a driver that cannot.
  QPushButton* StatusLine() const { return m_status_line; }
  /// The status line's details window, while it is open; null else.
  StatusDetails* Details() const { return m_details; }

  // StripView: the texts the strip bank reads and writes.
  std::int16_t FaderPosition(Index index) const override;
  std::string LevelText(Index index) const override;
  void SetLevelText(Index index, std::string_view text) override;
  std::string ChannelText(Index index) const override;
  void SetChannelText(Index index, std::string_view text) override;
  std::string StartAddressText() const override;

 private:
  static std::size_t Slot(Index index) { return static_cast<std::size_t>(index); }

  void CreateControls();
  void ConnectEvents();
  void CreateStatusLine(const StatusView& status);
  void ShowStatus(const StatusView& status);
  void ShowStatusIcon();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void OpenDetails();

  // PanelHost
  void PostAfterEvent(std::function<void()> work) override;
  void ShowNotice(const std::string& text) override;
  void SetFaderName(Index index, const std::string& name) override;

  std::array<QScrollBar*, kStripCount> m_vscroll1{};
  std::array<QLabel*, kStripCount> m_label2{};
  std::array<QLabel*, kStripCount> m_label3{};
  QLineEdit* m_text1 = nullptr;
  QLabel* m_label1 = nullptr;
  QPushButton* m_status_line = nullptr;
  QTimer* m_status_timer = nullptr;
  QPointer<StatusDetails> m_details;
  StatusView m_shown;  // what the status line shows
  // The desktop's standard icons, looked up once, after the first paint.
  QIcon m_information_icon;
  QIcon m_warning_icon;
  Panel m_panel;
};

}  // namespace q7341
