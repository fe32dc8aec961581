// tervalo: the supervisor's window, with the fixed settings of the program: TWS on
// 127.0.0.1:7496 with client id 0, "Tervalo.log" in the current folder, the system clock.

#include "app/CTervaloDlg.h"

#include <QApplication>

#include <atomic>
#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tervalo"));
    // The window hides in the notification area and message boxes close; only quitting
    // ends the program.
    app.setQuitOnLastWindowClosed(false);

    TervaloSettings settings;
    // The Internet monitor writes here; until it runs, the lamp shows no Internet.
    settings.internetStatus = std::make_shared<std::atomic<int>>(0);

    CTervaloDlg window(settings);
    QObject::connect(&window, &QDialog::finished, &app, &QCoreApplication::quit);
    window.show();
    app.exec();
    return 0;
}
