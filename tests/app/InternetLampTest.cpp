// The Internet lamp driven by a real monitor thread that echoes 127.0.0.1: green while the
// host answers, red once it stops.

#include "WindowFixture.h"
#include "app/CTervaloDlg.h"
#include "app/TervaloIds.h"
#include "net/IcmpProbe.h"
#include "net/InternetMonitor.h"

#include <QLabel>
#include <QTest>

#include <atomic>
#include <chrono>

using namespace app;

using namespace app_test;

class InternetLampTest : public QObject {
    Q_OBJECT
private slots:
    void followsALoopbackHost();
};

namespace {

int InternetLamp(const CTervaloDlg& window) {
    return window.findChild<QLabel*>(QStringLiteral("internetLamp"))->property("bitmap").toInt();
}

} // namespace

void InternetLampTest::followsALoopbackHost() {
    net::PingReply reply;
    if (!net::InitPingSupport() || !net::PingHost("127.0.0.1", reply))
        QSKIP("no ICMP socket can be opened here (needs root or the ping socket)");

    // The host "stops answering" when the switch is off: the probe then reports silence.
    std::atomic<bool> answering{true};
    const net::InternetMonitor::Probe echo = net::InternetMonitor::PingProbe();
    net::InternetMonitor monitor(
        "127.0.0.1", "127.0.0.1", [&](const std::string& host) { return answering && echo(host); },
        std::chrono::milliseconds(50));

    WindowFixture f;
    TervaloSettings s = f.Settings();
    s.internetStatus = monitor.status();
    s.startInternetMonitor = [&] { monitor.Start(); };
    s.stopInternetMonitor = [&] { monitor.Stop(); };
    f.window = std::make_unique<CTervaloDlg>(s);
    QVERIFY(f.Show());

    // Timer 2 repaints the lamps every second.
    QTRY_COMPARE_WITH_TIMEOUT(InternetLamp(*f.window), ids::kLampGreen, kBoundMs);
    answering = false;
    QTRY_COMPARE_WITH_TIMEOUT(InternetLamp(*f.window), ids::kLampRed, kBoundMs);
    answering = true;
    QTRY_COMPARE_WITH_TIMEOUT(InternetLamp(*f.window), ids::kLampGreen, kBoundMs);
    f.window.reset();
    monitor.Stop();
}

QTEST_MAIN(InternetLampTest)
#include "InternetLampTest.moc"
