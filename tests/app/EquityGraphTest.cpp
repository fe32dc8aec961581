// The equity graph: what the window plots on each sample, and what the widget paints.

#include "WindowFixture.h"
#include "app/CGraphCtrl.h"
#include "app/TervaloIds.h"

#include <QImage>
#include <QTest>

#include <cmath>

using namespace rules;
using namespace app;

using namespace app_test;

namespace {

const QColor kEquityColour(225, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kMagenta(255, 0, 255);

// True when some pixel of column x within `rows` rows of y has exactly colour c.
bool ColourNear(const QImage& image, QPointF at, const QColor& c, int rows = 2) {
    const int x = static_cast<int>(std::lround(at.x()));
    const int y = static_cast<int>(std::lround(at.y()));
    for (int row = y - rows; row <= y + rows; ++row)
        if (row >= 0 && row < image.height() && x >= 0 && x < image.width() &&
            image.pixelColor(x, row) == c)
            return true;
    return false;
}

int CountColour(const QImage& image, const QColor& c) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == c;
    return n;
}

} // namespace

class EquityGraphTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void curvesFollowTheGuards_data();
    void curvesFollowTheGuards();
    void thePaintedGraphShowsEachLineAtItsLevel();
    void aFewSamplesKeepTheEquityAndTheStopApart();
    void badPointsAndFormatsAreIgnored();

private:
    std::unique_ptr<WindowFixture> f;
};

void EquityGraphTest::init() {
    f = std::make_unique<WindowFixture>();
}

void EquityGraphTest::cleanup() {
    f.reset();
}

void EquityGraphTest::curvesFollowTheGuards_data() {
    QTest::addColumn<bool>("target");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("dailyLoss");
    QTest::newRow("no guard") << false << false << false;
    QTest::newRow("trailing stop only") << false << true << false;
    QTest::newRow("profit target only") << true << false << false;
    QTest::newRow("daily loss limit only") << false << false << true;
    QTest::newRow("target and stop") << true << true << false;
    QTest::newRow("all three") << true << true << true;
}

void EquityGraphTest::curvesFollowTheGuards() {
    QFETCH(bool, target);
    QFETCH(bool, stop);
    QFETCH(bool, dailyLoss);
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    w.Timer(ids::kGraphTimer).stop();
    w.Core().profitGuard.lastSeenEngaged = target;
    w.Core().profitGuard.targetLevel = 13000.5;
    w.Core().trailingGuard.lastSeenEngaged = stop;
    w.Core().trailingGuard.stopLevel = 11000.25;
    w.Core().dailyLossGuard.lastSeenEngaged = dailyLoss;
    w.Core().dailyLossGuard.state.startingEquity = 12500;
    w.Core().dailyLossGuard.state.limit = 4;
    w.Core().dailyLossGuard.state.unit = UNIT_PERCENT;
    w.Link().equity = 12345.99;
    w.OnTimer(ids::kGraphTimer);

    const std::vector<CGraphCtrl::Curve>& curves = w.Graph()->Curves();
    QCOMPARE(curves.size(), std::size_t(1 + target + stop + dailyLoss));
    // The first sample alone, in whole units: no zeros stand for samples never taken.
    const CGraphCtrl::Curve& equity = curves[0];
    QCOMPARE(equity.color, kEquityColour);
    QCOMPARE(equity.points, std::vector<QPointF>{QPointF(0, 12345)});

    // The target line comes first, then the stop line, then the daily loss level, each two
    // pixels wide across the samples.
    std::size_t k = 1;
    const auto checkLine = [&](const QColor& colour, double level) {
        QVERIFY(k < curves.size());
        const CGraphCtrl::Curve& line = curves[k++];
        QCOMPARE(line.color, colour);
        QCOMPARE(line.width, 2);
        QCOMPARE(line.points, (std::vector<QPointF>{{0.0, level}, {99.0, level}}));
    };
    if (target) checkLine(kBlue, 13000.5);
    if (stop) checkLine(kRed, 11000.25);
    if (dailyLoss) checkLine(kMagenta, 12000);

    // A guard seen disengaged loses its line at the next sample.
    w.Core().profitGuard.lastSeenEngaged = false;
    w.Core().trailingGuard.lastSeenEngaged = false;
    w.Core().dailyLossGuard.lastSeenEngaged = false;
    w.OnTimer(ids::kGraphTimer);
    QCOMPARE(w.Graph()->Curves().size(), std::size_t(1));
}

void EquityGraphTest::thePaintedGraphShowsEachLineAtItsLevel() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    w.Timer(ids::kGraphTimer).stop();
    CGraphCtrl& graph = *w.Graph();

    w.Link().equity = 120000.0;
    w.OnTimer(ids::kGraphTimer);
    QImage plain = graph.grab().toImage();
    QCOMPARE(CountColour(plain, kBlue), 0);
    QCOMPARE(CountColour(plain, kRed), 0);
    QCOMPARE(CountColour(plain, kMagenta), 0);

    w.Core().profitGuard.lastSeenEngaged = true;
    w.Core().profitGuard.targetLevel = 130000.0;
    w.Core().trailingGuard.lastSeenEngaged = true;
    w.Core().trailingGuard.stopLevel = 60000.0;
    w.Core().dailyLossGuard.lastSeenEngaged = true;
    w.Core().dailyLossGuard.state.startingEquity = 120000.0;
    w.Core().dailyLossGuard.state.limit = 25000.0;
    w.OnTimer(ids::kGraphTimer);
    const QImage image = graph.grab().toImage();
    QVERIFY(graph.YFrom() <= 60000 && graph.YTo() >= 130000);
    for (double x : {3.0, 50.0, 98.0}) {
        QVERIFY2(ColourNear(image, graph.ToPixel(x, 130000), kBlue),
                 qPrintable(QString::number(x)));
        QVERIFY2(ColourNear(image, graph.ToPixel(x, 60000), kRed), qPrintable(QString::number(x)));
        QVERIFY2(ColourNear(image, graph.ToPixel(x, 95000), kMagenta),
                 qPrintable(QString::number(x)));
    }
    // Two samples taken, both the equity, from the left edge on.
    QVERIFY(ColourNear(image, graph.ToPixel(0.5, 120000), kEquityColour));
    // Target above the daily loss level above the stop, each in its own rows and nowhere else.
    QVERIFY(graph.ToPixel(50, 130000).y() + 10 < graph.ToPixel(50, 95000).y());
    QVERIFY(graph.ToPixel(50, 95000).y() + 10 < graph.ToPixel(50, 60000).y());
    QVERIFY(!ColourNear(image, graph.ToPixel(50, 60000), kBlue, 4));
    QVERIFY(!ColourNear(image, graph.ToPixel(50, 130000), kRed, 4));
    QVERIFY(!ColourNear(image, graph.ToPixel(50, 95000), kRed, 4));
    QVERIFY(!ColourNear(image, graph.ToPixel(50, 60000), kMagenta, 4));
    QVERIFY(!ColourNear(image, graph.ToPixel(50, 130000), kMagenta, 4));
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() / 2), QColor(236, 233, 216));
}

// Connected a few seconds with the stop 1000 under an equity of 120000: the two lines must
// be told apart on screen, which a scale from 0 would not allow.
void EquityGraphTest::aFewSamplesKeepTheEquityAndTheStopApart() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    w.Timer(ids::kGraphTimer).stop();
    CGraphCtrl& graph = *w.Graph();
    w.Core().trailingGuard.lastSeenEngaged = true;
    w.Core().trailingGuard.stopLevel = 119000.0;
    for (double e : {120000.0, 120250.0, 119900.0}) {
        w.Link().equity = e;
        f->clock.Advance(1);
        w.OnTimer(ids::kGraphTimer);
    }
    QCOMPARE(w.Core().History().equitySamples, 3);
    const QImage image = graph.grab().toImage();
    const double equityRow = graph.ToPixel(2, 119900).y();
    const double stopRow = graph.ToPixel(2, 119000).y();
    QVERIFY2(stopRow - equityRow >= 10, qPrintable(QString::number(stopRow - equityRow)));
    QVERIFY(ColourNear(image, graph.ToPixel(1.5, 120075), kEquityColour)); // the last segment
    QVERIFY(ColourNear(image, graph.ToPixel(50, 119000), kRed));
    // Round values on the y axis, inside the range, a few of them.
    const std::vector<double> ticks = graph.YTicks();
    QVERIFY(ticks.size() >= 3 && ticks.size() <= 8);
    for (double t : ticks) {
        QVERIFY(t >= graph.YFrom() && t <= graph.YTo());
        QCOMPARE(std::fmod(t, 100.0), 0.0);
    }
    // Under the mouse: the nearest sample's value and clock time.
    QCOMPARE(graph.TextAt(graph.ToPixel(1.2, 119000)), QStringLiteral("120,250 at 10:15:32"));
    QVERIFY(graph.TextAt(QPointF(0, 0)).isEmpty());
}

void EquityGraphTest::badPointsAndFormatsAreIgnored() {
    CGraphCtrl graph;
    graph.resize(300, 100);
    graph.SetAutoScaleY(true);
    graph.SetYLabelFormat(QStringLiteral("%s %n")); // would read an argument printf never gets
    graph.Clear();
    graph.AddPoint(1, 5, 0);
    graph.AddPoint(2, std::nan(""), 0);
    graph.AddPoint(3, INFINITY, 0);
    graph.AddPoint(4, 7, 1); // no curve 1 yet
    graph.AddPoint(5, 7, -1);
    graph.Finish();
    QCOMPARE(graph.Curves().size(), std::size_t(1));
    QCOMPARE(graph.Curves()[0].points, std::vector<QPointF>{QPointF(1, 5)});
    QVERIFY(!graph.grab().isNull());
}

QTEST_MAIN(EquityGraphTest)
#include "EquityGraphTest.moc"
