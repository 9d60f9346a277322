#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "driver/driver_link.h"
#include "ui/qt/form1.h"

namespace {

constexpr int kUsageError = 2;

// The stand-in driver, in the program's private library folder: found
// relative to the program itself, never through the library search, so
// that an installed driver always comes first.
std::string StandInPath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (program.parent_path() / Q7341_STAND_IN_FROM_PROGRAM).lexically_normal().string();
}

// --help and --version answer without a display: they are looked for
// before the window system is touched.
bool AsksForHelpOrVersion(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"}) {
      if (std::strcmp(argv[i], option) == 0) return true;
    }
  }
  return false;
}

// Parses the arguments: 0 to go on, or the exit status after answering or
// after a one-line error.
int ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Control panel for the Q7341 DMX512 light controller: four faders set the\n"
                     "levels of four consecutive channels; the start address chooses which four.\n"
                     "See q7341-demo(1)."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "q7341-demo: %s (try --help)\n", qPrintable(parser.errorText()));
    return kUsageError;
  }
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    std::printf("%s", qPrintable(parser.helpText()));
    return -1;
  }
  if (parser.isSet(version)) {
    std::printf("q7341-demo %s\n", Q7341_VERSION);
    return -1;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "q7341-demo: unexpected argument '%s' (try --help)\n",
                 qPrintable(parser.positionalArguments().front()));
    return kUsageError;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (AsksForHelpOrVersion(argc, argv)) {
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("q7341-demo"));
    const int status = ParseCommandLine(QCoreApplication::arguments());
    return status < 0 ? 0 : status;
  }
  QApplication app(argc, argv);  // takes Qt's own options (-platform, -style...) out
  QApplication::setApplicationName(QStringLiteral("q7341-demo"));
  QApplication::setApplicationVersion(QStringLiteral(Q7341_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("q7341-demo"));
  if (const int status = ParseCommandLine(QApplication::arguments()); status != 0) {
    return status < 0 ? 0 : status;
  }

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
