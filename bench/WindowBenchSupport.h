#pragma once

// What the window benchmarks share, on top of BenchSupport.h: the offscreen platform, the
// window as a benchmark builds it, and waiting for its paints. Only the programs that link
// the window include this.

#include "BenchSupport.h"
#include "app/CTervaloDlg.h"
#include "app/TervaloSettings.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace bench_support {

// The program's own platform is the desktop's; a benchmark has none, so it draws offscreen
// unless told otherwise.
inline void UseOffscreenPlatform() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

// Counts the paint events of the widgets it is installed on. It sees each one just before
// the widget does, so a paint counted here has been delivered once the event loop returns.
class PaintWatch : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Runs the event loop until done() holds; false when it did not within `bound`. Spins rather
// than sleeps, so a wait costs no more than the work it waits for.
template <class Done>
bool SpinUntil(Done done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents();
    }
    return true;
}

// The window with the log file given, no Internet monitor, message boxes as the program
// shows them (none come up), the notification area as the platform offers, and TWS where the
// program looks for it (nothing connects).
inline app::TervaloSettings WindowSettings(const std::string& logFileName) {
    app::TervaloSettings settings;
    settings.broker.host = "127.0.0.1";
    settings.broker.logFileName = logFileName;
    // Beside the log, so a benchmark never reads the user's own settings.
    settings.settingsFile =
        std::filesystem::path(logFileName).replace_filename("Tervalo.conf").string();
    return settings;
}

// Builds the window and shows it; returns once its first paint has been delivered, with
// whatever the same pass of the event loop painted and flushed, or nullptr when no paint came.
inline std::unique_ptr<app::CTervaloDlg> OpenWindow(const std::string& logFileName) {
    auto window = std::make_unique<app::CTervaloDlg>(WindowSettings(logFileName));
    PaintWatch watch;
    window->installEventFilter(&watch);
    window->show();
    const bool painted = SpinUntil([&] { return watch.paints > 0; });
    window->removeEventFilter(&watch);
    if (!painted) window.reset();
    return window;
}

// Destroys the window without asking, as the program does after its run, and lets Qt finish
// what it posted for it, so that the next window starts from a quiet event loop.
inline void CloseWindow(std::unique_ptr<app::CTervaloDlg>& window) {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// main() of a window benchmark program: one application for all its benchmarks.
inline int RunWindowBenchmarks(int argc, char** argv) {
    UseOffscreenPlatform();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_support
