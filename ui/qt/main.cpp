#include <QApplication>

#include "driver/driver_link.h"
#include "ui/qt/form1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("q7341-demo"));
  QApplication::setDesktopFileName(QStringLiteral("q7341-demo"));

  q7341::DriverLink driver;
  q7341::Form1 form(driver);
  form.show();
  return QApplication::exec();
}
