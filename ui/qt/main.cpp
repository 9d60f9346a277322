#include <QApplication>
#include <cstdio>
#include <filesystem>

#include "driver/driver_link.h"
#include "ui/qt/form1.h"

namespace {

// The stand-in driver, in the program's private library folder: found
// relative to the program itself, never through the library search, so
// that an installed driver always comes first.
std::string StandInPath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (program.parent_path() / Q7341_STAND_IN_FROM_PROGRAM).lexically_normal().string();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("q7341-demo"));
  QApplication::setDesktopFileName(QStringLiteral("q7341-demo"));

  q7341::DriverLink driver;
  driver.SetStandIn(StandInPath());
  driver.SetLoadedHandler([](const std::string& path, bool stand_in) {
    std::fprintf(stderr, "q7341-demo: driver library %s%s\n", path.c_str(),
                 stand_in ? " (the stand-in: the system's search found no libq7341d.so)" : "");
  });
  q7341::Form1 form(driver);
  form.show();
  return QApplication::exec();
}
