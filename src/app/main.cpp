// tervalo: the supervisor's window, with the settings of the program: TWS on 127.0.0.1:7496
// with client id 0 unless the user's settings file (~/.config/Tervalo/Tervalo.conf) names
// another, "Tervalo.log" in the current folder, the system clock, and two well-known public
// web hosts for the Internet lamp.

#include "app/CTervaloDlg.h"
#include "net/InternetMonitor.h"

#include <QApplication>

#include <atomic>
#include <memory>

using namespace app;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tervalo"));
    // The window hides in the notification area and message boxes close; only quitting
    // ends the program.
    app.setQuitOnLastWindowClosed(false);

    // Declared before the window, so it outlives it; the window stops it when the user quits.
    net::InternetMonitor monitor("www.debian.org", "www.wikipedia.org");

    TervaloSettings settings;
    settings.internetStatus = monitor.status();
    settings.startInternetMonitor = [&monitor] { monitor.Start(); };
    settings.stopInternetMonitor = [&monitor] { monitor.Stop(); };

    CTervaloDlg window(settings);
    QObject::connect(&window, &QDialog::finished, &app, &QCoreApplication::quit);
    window.show();
    app.exec();
    return 0;
}
