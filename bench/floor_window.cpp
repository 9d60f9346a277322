// The floors for start-up time and memory: an empty Qt Widgets window of the
// panel's size and title that does nothing else (no program built on Qt
// Widgets can start faster or smaller), and, built as text_floor_window, the
// same window showing one label: the least any window with text must do.

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Q7341 Light Controller Demo"));
  window.setFixedSize(268, 223);
#if defined(Q7341_FLOOR_WITH_TEXT)
  auto* label = new QLabel(QStringLiteral("1"), &window);
  label->setGeometry(20, 200, 25, 13);
#endif
  window.show();
  return QApplication::exec();
}
