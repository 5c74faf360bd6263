#include "app/station_app.h"

#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>

#include "app/station_signals.h"

namespace kbt {
namespace {

// On stderr, with the program's name in front. Also called on the
// database's thread: the name is taken here, once.
std::function<void(const std::string&)> Say() {
  return [program = QApplication::applicationName().toStdString()](const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), line.c_str());
  };
}

}  // namespace

int RunStationProgram(QApplication& app, const StationOptions& options,
                      const StationProgram& program) {
  StationHost host(options, {Say(), Say()});
  std::string error;
  if (const int code = OpenStationForWindow(host, error); code != 0) {
    Say()(error);
    QMessageBox::critical(nullptr, QStringLiteral("Error"), QString::fromStdString(error));
    return code;
  }
  StationWindow window(QString::fromStdWString(host.FirmwareName()),
                       QFileInfo(QString::fromStdString(options.log)).absoluteFilePath());
  window.resize(960, 600);
  StationRunner& runner = host.MakeRunner(*program.hid, program.events, window.Sink());
  // A SIGINT or SIGTERM (log-out, shut-down, kill) closes the window as
  // its close box does: the runs in progress are cancelled and recorded.
  StationSignals stops([&window] { window.close(); });
  window.show();
  if (program.beforeRun) program.beforeRun(window);
  window.Start(runner);
  app.exec();
  window.close();  // stops the runner if the window was not closed by hand
  host.SendWaiting();
  return ExitCodeValue(host.Outcome(stops.Stop()));
}

}  // namespace kbt
