#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <filesystem>

#include "driver/driver_link.h"
#include "ui/qt/form1.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kAnswered = -1;  // --help or --version: done, status 0

// The stand-in driver, in the program's private library folder: found
// relative to the program itself, never through the library search, so
// that an installed driver always comes first.
std::string StandInPath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (program.parent_path() / Q7341_STAND_IN_FROM_PROGRAM).lexically_normal().string();
}

// Qt's own options, which QApplication takes out of the command line: they
// are known here too, so that the whole line is checked before the window
// system is touched.
void AddQtOptions(QCommandLineParser& parser) {
  for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                           "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display",
                           "geometry", "style", "stylesheet", "title", "name", "qmljsdebugger"}) {
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const char* name : {"reverse", "nograb", "dograb", "sync", "widgetcount", "testability"}) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
}

// Checks the arguments: 0 to go on, or the exit status after answering or
// after a one-line error. Needs no application object, nor a display.
int ParseCommandLine(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(
      QStringLiteral("Control panel for the Q7341 DMX512 light controller: four faders set the\n"
                     "levels of four consecutive channels; the start address chooses which four.\n"
                     "See q7341-demo(1)."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  AddQtOptions(parser);
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "q7341-demo: %s (try --help)\n", qPrintable(parser.errorText()));
    return kUsageError;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "q7341-demo: unexpected argument '%s' (try --help)\n",
                 qPrintable(parser.positionalArguments().front()));
    return kUsageError;
  }
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    // The help names the program as it was started: that takes an
    // application object, though not a window system.
    const QCoreApplication app(argc, argv);
    std::printf("%s", qPrintable(parser.helpText()));
    return kAnswered;
  }
  if (parser.isSet(version)) {
    std::printf("q7341-demo %s\n", Q7341_VERSION);
    return kAnswered;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const int status = ParseCommandLine(argc, argv); status != 0) {
    return status == kAnswered ? 0 : status;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("q7341-demo"));
  QApplication::setApplicationVersion(QStringLiteral(Q7341_VERSION));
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
