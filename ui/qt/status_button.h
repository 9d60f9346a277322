#pragma once

#include <QPushButton>

namespace q7341 {

/// The status line: a flat button whose words say where the levels go,
/// which opens the details. Flat, it would show no focus at all: it draws
/// the style's focus frame whenever it has the keyboard.
class StatusButton final : public QPushButton {
  Q_OBJECT

 public:
  explicit StatusButton(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace q7341
