// tervalo: the supervisor's window, with the settings of the program: TWS on 127.0.0.1:7496
// with client id 0 unless the user's settings file (~/.config/Tervalo/Tervalo.conf) names
// another, "Tervalo.log" in the current folder, the system clock, and two well-known public
// web hosts for the Internet lamp. `--demo PORT` runs it on the bundled simulator instead,
// with settings and a log of its own, so that nothing of the trader's own is touched.

#include "app/CTervaloDlg.h"
#include "net/InternetMonitor.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>

using namespace app;

namespace {

const char* const kUsage =
    "Usage: tervalo [--demo PORT]\n"
    "\n"
    "  --demo PORT  connect to the bundled TWS simulator on 127.0.0.1:PORT,\n"
    "               with settings (Tervalo-demo.conf beside the usual\n"
    "               settings file) and a log (Tervalo-demo.log) of its own\n";

// The demo's port, or none for the usual run; -1 for arguments that cannot be used.
std::optional<int> DemoPort(const QStringList& arguments) {
    if (arguments.size() <= 1) return std::nullopt;
    bool ok = false;
    const int port = arguments.size() == 3 && arguments[1] == QLatin1String("--demo")
                         ? arguments[2].toInt(&ok)
                         : 0;
    return ok && port > 0 && port <= 65535 ? port : -1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tervalo"));
    // The window hides in the notification area and message boxes close; only quitting
    // ends the program.
    app.setQuitOnLastWindowClosed(false);

    // Declared before the window, so it outlives it; the window stops it when the user quits.
    net::InternetMonitor monitor("www.debian.org", "www.wikipedia.org");

    TervaloSettings settings;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(QStringLiteral("--help"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::optional<int> demo = DemoPort(arguments);
    if (demo && *demo < 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (demo) {
        // The demo's own settings file beside the trader's, its endpoint the simulator's at
        // every start whatever was saved in it.
        const QSettings usual(QSettings::NativeFormat, QSettings::UserScope,
                              QStringLiteral("Tervalo"), QStringLiteral("Tervalo"));
        const QString file =
            QFileInfo(usual.fileName()).dir().filePath(QStringLiteral("Tervalo-demo.conf"));
        {
            QSettings conf(file, QSettings::IniFormat);
            conf.setValue(QStringLiteral("Connection/host"), QStringLiteral("127.0.0.1"));
            conf.setValue(QStringLiteral("Connection/port"), *demo);
            conf.setValue(QStringLiteral("Connection/clientId"), 0);
        }
        settings.settingsFile = file.toStdString();
        settings.broker.logFileName = "Tervalo-demo.log";
        settings.demo = true;
    }
    settings.internetStatus = monitor.status();
    settings.startInternetMonitor = [&monitor] { monitor.Start(); };
    settings.stopInternetMonitor = [&monitor] { monitor.Stop(); };

    CTervaloDlg window(settings);
    QObject::connect(&window, &QDialog::finished, &app, &QCoreApplication::quit);
    window.show();
    app.exec();
    return 0;
}
