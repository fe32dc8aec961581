// The main window as a trader sizes it: every text whole at the smallest size and at twice
// the font, the graph and the lists taking what the window grows by, the place remembered,
// and the levels strip under the equity.

#include "GuardCases.h"
#include "TextWhole.h"
#include "WindowFixture.h"
#include "app/CGraphCtrl.h"
#include "app/CPageTabCtrl.h"
#include "app/CTabTrailingDlg.h"
#include "app/LevelsStrip.h"
#include "app/TervaloIds.h"
#include "sim/Instruments.h"
#include "ui/MoneyText.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace broker;
using namespace rules;
using namespace app;
using namespace ui;

using namespace app_test;

// Runs the main window against a simulated TWS and checks what it paints: whole texts, positions,
// colours and figures. A fresh fixture is built around every test case, and most tests open and
// connect the window through one helper, which stops the supervise timer so that later ticks are
// made by hand. From there a test engages a guard, changes prices or cash in the simulator, waits
// until the link has the new equity, ticks, and reads the labels. The money formatting and the
// strip with its notes are tested without the main window. The application font is shared by the
// whole process, so it is saved before and put back after each case.
class LayoutTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void everyTextIsWholeAtTheSmallestSize_data();
    void everyTextIsWholeAtTheSmallestSize();
    void theWindowPlaceIsRemembered();
    void theStripShowsEachEngagedGuard_data();
    void theStripShowsEachEngagedGuard();
    void theStripColoursAGuardAsTheEquityNearsIt_data();
    void theStripColoursAGuardAsTheEquityNearsIt();
    void withinAMinuteOfConnectingTheStopIsInView();
    void aPartlyDelayedEquityIsSaid_data();
    void aPartlyDelayedEquityIsSaid();
    void moneyFollowsTheLocale_data();
    void moneyFollowsTheLocale();
    void everyFigureKeepsItsCents_data();
    void everyFigureKeepsItsCents();
    void theBaseCurrencyIsNamedBesideTheEquity();
    void theStripSaysWhatTheTraderMustSee();

private:
    // Opened, connected, with the account in and every guard's page told the link is up.
    bool Ready();
    // Goes through the window, so it may only be called once the fixture has opened one.
    QLabel* StripLabel(GuardDistance::Kind kind) const { return f->window->Levels()->Label(kind); }

    std::unique_ptr<WindowFixture> f;
    QFont appFont_;
};

void LayoutTest::init() {
    // Taken before a test can enlarge the font; cleanup gives this value back to the application.
    appFont_ = QApplication::font();
    f = std::make_unique<WindowFixture>();
}

void LayoutTest::cleanup() {
    // The window goes before the font is restored, so no live widget has to be laid out again for
    // a font change.
    f.reset();
    QApplication::setFont(appFont_);
}

// Hands failure back as a bool: a QVERIFY in here would only leave this helper and let the calling
// test run on. Call it as QVERIFY(Ready()).
bool LayoutTest::Ready() {
    if (!f->Open()) return false;
    // From here on supervision happens only when a test calls OnTimer, so nothing on the strip
    // changes between two checks because a second happened to pass.
    f->window->Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    if (!f->WaitForAccount()) return false;
    // One tick after the account is in, so the pages have seen the live link before a test tries
    // to engage a guard on them.
    f->window->OnTimer(ids::kSuperviseTimer);
    return true;
}

void LayoutTest::everyTextIsWholeAtTheSmallestSize_data() {
    QTest::addColumn<double>("scale");
    QTest::newRow("100 %") << 1.0;
    QTest::newRow("200 %") << 2.0;
}

void LayoutTest::everyTextIsWholeAtTheSmallestSize() {
    QFETCH(double, scale);
    QFont font = appFont_;
    font.setPointSizeF(appFont_.pointSizeF() * scale);
    // Set before the window exists, so its smallest size is worked out from the enlarged font from
    // the start.
    QApplication::setFont(font);
    QVERIFY(Ready());
    // Every guard engaged: the strip at its widest.
    for (const QString& name : GuardNames())
        GuardNamed(name).engage(*f);
    // The guards were engaged while the timer stood still; this tick puts them on the strip.
    f->window->OnTimer(ids::kSuperviseTimer);
    CTervaloDlg& w = *f->window;
    // The visibility check comes first because a hidden line would take no room, and the width
    // test below would then pass without having tested the full strip.
    for (auto kind : {GuardDistance::Stop, GuardDistance::Target, GuardDistance::DailyLoss,
                      GuardDistance::WeeklyLoss, GuardDistance::Floor, GuardDistance::CloseAfter})
        QVERIFY2(StripLabel(kind)->isVisible(), qPrintable(StripLabel(kind)->objectName()));

    w.resize(1, 1); // the layout keeps it at its smallest
    QCoreApplication::processEvents();
    QCOMPARE(w.size(), w.minimumSize());
    // The cut texts are joined one to a line as the failure message, so a failing run names each
    // of them.
    QVERIFY2(CutTexts(&w).isEmpty(), qPrintable(CutTexts(&w).join(QLatin1Char('\n'))));
    // The pages too, each in turn.
    for (int k = 0; k < w.TabCtrl()->PageCount(); ++k) {
        // Each page is checked at the smallest size once it is the active one, after pending
        // layout events have been handled.
        w.TabCtrl()->ActivatePage(k);
        QCoreApplication::processEvents();
        QVERIFY2(CutTexts(&w).isEmpty(), qPrintable(CutTexts(&w).join(QLatin1Char('\n'))));
    }

    // Grown, the graph and the lists take the room; nothing gets cut on the way.
    const QSize graph = w.Graph()->size();
    const QSize positions = f->PositionsList()->size();
    w.resize(w.minimumSize() + QSize(400, 300));
    QCoreApplication::processEvents();
    // The window grows by 400 and the graph must take at least 350 of it, which leaves 50 for
    // other things. The height is only required to grow, since the graph and the lists share those
    // 300.
    QVERIFY(w.Graph()->width() >= graph.width() + 350);
    QVERIFY(w.Graph()->height() > graph.height());
    QVERIFY(f->PositionsList()->height() > positions.height());
    QVERIFY(f->OrdersList()->width() >= positions.width() + 350);
    QVERIFY2(CutTexts(&w).isEmpty(), qPrintable(CutTexts(&w).join(QLatin1Char('\n'))));
}

void LayoutTest::theWindowPlaceIsRemembered() {
    QVERIFY(f->Open());
    // An uneven amount above the minimum, so that neither the smallest size nor a round default
    // could pass for the remembered one.
    const QSize size = f->window->minimumSize() + QSize(123, 77);
    f->window->resize(size);
    QCoreApplication::processEvents();
    // Queued before OnQuit, so the yes is already there when the question is put.
    f->prompt.answers.push_back(true);
    f->window->OnQuit();
    QVERIFY(f->window->HasQuit());

    // The same fixture is opened a second time, so the size has to come from what was kept when
    // the first window quit.
    QVERIFY(f->Open());
    QCOMPARE(f->window->size(), size);
}

void LayoutTest::theStripShowsEachEngagedGuard_data() {
    QTest::addColumn<QString>("guard");
    // The kind travels as a plain int in the test table and is cast back to GuardDistance::Kind
    // where the label is looked up.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    // Equity 120,000.00 at 10:15:30; each guard engaged 1,000.00 away, or at 15:30.
    QTest::newRow("trailing stop")
        << "trailing stop" << int(GuardDistance::Stop)
        << QStringLiteral("Stop 119,000.00 USD — 1,000.00 USD (0.8 %) away");
    // The percentage is the distance measured against the equity: 1,000 / 120,000 = 0.83 %, shown
    // as 0.8 %. A target lies above the equity, yet its distance is written without a sign, just
    // like that of a stop below it.
    QTest::newRow("profit target")
        << "profit target" << int(GuardDistance::Target)
        << QStringLiteral("Target 121,000.00 USD — 1,000.00 USD (0.8 %) away");
    QTest::newRow("daily loss limit")
        << "daily loss limit" << int(GuardDistance::DailyLoss)
        << QStringLiteral("Loss limit 119,000.00 USD — 1,000.00 USD (0.8 %) away");
    QTest::newRow("weekly loss limit")
        << "weekly loss limit" << int(GuardDistance::WeeklyLoss)
        << QStringLiteral("Weekly loss limit 119,000.00 USD — 1,000.00 USD (0.8 %) away");
    QTest::newRow("drawdown floor")
        << "drawdown floor" << int(GuardDistance::Floor)
        << QStringLiteral("Floor 119,000.00 USD — 1,000.00 USD (0.8 %) away");
    // Counts down in time instead of money: from 10:15:30 to 15:30:00 is 5:14:30.
    QTest::newRow("close-all-after") << "close-all-after" << int(GuardDistance::CloseAfter)
                                     << QStringLiteral("Close all at 15:30:00 — 5:14:30 left");
}

void LayoutTest::theStripShowsEachEngagedGuard() {
    QFETCH(QString, guard);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QVERIFY(Ready());
    LevelsStrip& strip = *f->window->Levels();
    // Checked before engaging, so the guard's line is known to replace this text and not merely to
    // appear beside it.
    QVERIFY(strip.NoneLabel()->isVisible());
    QCOMPARE(strip.NoneLabel()->text(), QStringLiteral("No guard engaged"));

    GuardNamed(guard).engage(*f);
    QVERIFY(GuardNamed(guard).engaged(*f->window));
    f->window->OnTimer(ids::kSuperviseTimer);
    QLabel* label = StripLabel(static_cast<GuardDistance::Kind>(kind));
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), text);
    // A screen reader must hear the same sentence that is painted.
    QCOMPARE(label->accessibleName(), text);
    QVERIFY(!strip.NoneLabel()->isVisible());
    // The strip sits under the equity, above the graph.
    const QPoint at = label->mapTo(f->window.get(), QPoint(0, 0));
    // Both points are mapped into window coordinates first; positions relative to different parent
    // widgets could not be compared.
    QVERIFY(at.y() > f->ValueBox()->mapTo(f->window.get(), QPoint(0, 0)).y());
    QVERIFY(at.y() < f->window->Graph()->mapTo(f->window.get(), QPoint(0, 0)).y());
}

void LayoutTest::theStripColoursAGuardAsTheEquityNearsIt_data() {
    QTest::addColumn<QString>("guard");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("near");
    QTest::addColumn<QString>("hit"); // once crossed and checked; "" where it is not looked at
    QTest::newRow("trailing stop")
        << "trailing stop" << int(GuardDistance::Stop)
        << QStringLiteral("Stop 119,000.00 USD — 350.00 USD (0.3 %) away") << "";
    QTest::newRow("weekly loss limit")
        << "weekly loss limit" << int(GuardDistance::WeeklyLoss)
        << QStringLiteral("Weekly loss limit 119,000.00 USD — 350.00 USD (0.3 %) away") << "";
    // A hit floor locks: its line says so in red whatever the equity does next.
    QTest::newRow("drawdown floor")
        << "drawdown floor" << int(GuardDistance::Floor)
        << QStringLiteral("Floor 119,000.00 USD — 350.00 USD (0.3 %) away")
        << QStringLiteral("Drawdown floor hit: flat until disengaged");
}

// Each guard engaged 1,000.00 away: green, then amber with a third of its span left.
void LayoutTest::theStripColoursAGuardAsTheEquityNearsIt() {
    QFETCH(QString, guard);
    QFETCH(int, kind);
    QFETCH(QString, near);
    QFETCH(QString, hit);
    QVERIFY(Ready());
    const GuardCase g = GuardNamed(guard);
    g.engage(*f);
    QVERIFY(g.engaged(*f->window));
    // The colour is judged only after a tick has brought the newly engaged guard onto the strip.
    f->window->OnTimer(ids::kSuperviseTimer);
    QLabel* label = StripLabel(static_cast<GuardDistance::Kind>(kind));
    QVERIFY(label->isVisible());
    QCOMPARE(label->palette().color(QPalette::WindowText), LevelsStrip::Colour(Nearness::Far));

    // AAPL down 6.50: 350 above the level, a third of its span.
    f->sim.setPrice(kAapl, 203.5);
    f->sim.publishAccountUpdates();
    // 100 shares at 203.50 are 20,350, and with the 99,000 from the cash and the ES loss that
    // makes 119,350. No tick is made before the next checks, so the strip must follow the equity
    // update by itself.
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().equity, 119350.0, kBoundMs);
    QCOMPARE(label->text(), near);
    QCOMPARE(label->palette().color(QPalette::WindowText), LevelsStrip::Colour(Nearness::Near));
    // Rows without a hit text end here, with the guard still engaged and the equity above its
    // level.
    if (hit.isEmpty()) return;

    g.cross(*f);
    f->sim.publishAccountUpdates();
    // The supervise timer is stopped, so each retry makes a tick of its own before it looks at the
    // label. The outer parentheses keep the comma inside one macro argument.
    QTRY_VERIFY_WITH_TIMEOUT((f->window->OnTimer(ids::kSuperviseTimer), label->text() == hit),
                             kBoundMs);
    QCOMPARE(label->accessibleName(), hit);
    QCOMPARE(label->palette().color(QPalette::WindowText), LevelsStrip::Colour(Nearness::AtHand));
}

// What a trader sees in the first minute: the table, the stop's distance, and the equity and
// the stop apart on the graph. TERVALO_SCREENSHOT names a file to keep the picture in.
void LayoutTest::withinAMinuteOfConnectingTheStopIsInView() {
    QVERIFY(Ready());
    CTervaloDlg& w = *f->window;
    // With both timers stopped, each pass of the loop takes exactly one supervise tick and one
    // graph sample.
    w.Timer(ids::kGraphTimer).stop();
    w.resize(w.minimumSize().expandedTo(QSize(800, 660)));
    f->internet->store(1); // as on a trader's desk
    GuardNamed(QStringLiteral("trailing stop")).engage(*f);
    // Half a minute of samples while AAPL drifts between 209 and 212.
    for (int second = 0; second < 30; ++second) {
        const double price = std::round((210.5 + 1.5 * std::sin(second / 4.0)) * 100) / 100;
        f->sim.setPrice(kAapl, price);
        // The update reaches the window through the event loop, so each pass waits for the equity
        // to arrive before it moves the clock and samples. Otherwise a sample could record the
        // figure of the pass before.
        f->sim.publishAccountUpdates();
        // Cash 100000 and the ES loss of 1000, plus the AAPL shares.
        const double equity = static_cast<double>(99000 + 100 * price);
        QVERIFY(
            QTest::qWaitFor([&] { return std::abs(w.Link().equity - equity) < 0.01; }, kBoundMs));
        f->clock.Advance(1);
        w.OnTimer(ids::kSuperviseTimer);
        w.OnTimer(ids::kGraphTimer);
    }
    QVERIFY(w.Core().trailingGuard.engaged);
    // The price peaks at 212.00 in the seventh pass (second = 6), which makes the equity 120,200
    // and the stop 119,200. It later falls to 209.00, an equity of 119,900; the stop must stay
    // where the peak put it, and the guard stays engaged.
    QVERIFY2(StripLabel(GuardDistance::Stop)->text().startsWith(QStringLiteral("Stop 119,2")),
             qPrintable(StripLabel(GuardDistance::Stop)->text()));
    QVERIFY(StripLabel(GuardDistance::Stop)->text().endsWith(QStringLiteral(") away")));

    const QImage image = w.grab().toImage();
    CGraphCtrl& graph = *w.Graph();
    // Only the row of the pixel is used. Rows count downwards, so the stop, being lower in value,
    // must have the larger row, by at least 10 pixels to be told apart from the equity.
    const double equityRow = graph.ToPixel(29, w.Core().History().equityHistory.back()).y();
    const double stopRow = graph.ToPixel(29, w.Core().trailingGuard.Level()).y();
    QVERIFY2(stopRow - equityRow >= 10, qPrintable(QString::number(stopRow - equityRow)));
    const QByteArray file = qgetenv("TERVALO_SCREENSHOT");
    if (!file.isEmpty()) QVERIFY(image.save(QString::fromLocal8Bit(file)));
}

void LayoutTest::aPartlyDelayedEquityIsSaid_data() {
    QTest::addColumn<bool>("delayed");
    QTest::newRow("live prices") << false;
    QTest::newRow("AAPL on delayed prices") << true;
}

// TWS has no live subscription for AAPL: the equity is valued partly from its delayed prices,
// and the strip, the equity box and every question that engages a guard on the equity say so.
// On live prices none of them says anything of the kind.
void LayoutTest::aPartlyDelayedEquityIsSaid() {
    QFETCH(bool, delayed);
    // Set before the window connects, so the very first prices for AAPL are already delayed ones.
    if (delayed) f->sim.setLiveData(kAapl, false);
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    w.Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    // The equity text can be right before every position has its ticker and its delayed mark, so
    // the wait covers all three. The count of 2 matters as well: all_of is true for an empty list.
    QTRY_VERIFY_WITH_TIMEOUT(
        f->ValueBox()->text() == QLatin1String(kEquityText) && w.Link().positions.size() == 2 &&
            std::all_of(w.Link().positions.begin(), w.Link().positions.end(),
                        [&](const OpenPosition& p) {
                            return p.tickerId >= 0 &&
                                   p.delayed == (delayed && p.contract.conId == kAapl);
                        }),
        kBoundMs);
    w.OnTimer(ids::kSuperviseTimer);
    // Empty on live prices, so the same comparisons below prove both that the note is there and
    // that it is absent.
    const QString note =
        delayed ? QStringLiteral("Equity partly delayed: AAPL valued from delayed prices")
                : QString();
    QLabel* label = w.Levels()->DelayedLabel();
    QCOMPARE(label->isVisible(), delayed);
    QCOMPARE(label->text(), note);
    QCOMPARE(f->ValueBox()->toolTip(), note);
    QCOMPARE(f->ValueBox()->accessibleDescription(), note);
    for (const QString& guard : GuardNames()) {
        if (guard == QLatin1String("close-all-after")) continue; // it does not look at the equity
        GuardNamed(guard).engage(*f);
        QVERIFY(GuardNamed(guard).engaged(w));
        // Engaging puts a question to the trader; the last one recorded belongs to the guard just
        // engaged.
        const QString asked = QString::fromStdString(f->prompt.asked.back());
        QVERIFY2(asked.startsWith(QLatin1String("Engage the ")), qPrintable(asked));
        QVERIFY2(asked.contains(QLatin1String(" closed at market.")), qPrintable(asked));
        // The note follows as a paragraph of its own with a full stop added. On live prices the
        // question must end with its ordinary sentence about orders, which leaves no room for a
        // note.
        if (delayed)
            QVERIFY2(asked.endsWith(QStringLiteral(".\n\n") + note + QLatin1Char('.')),
                     qPrintable(asked));
        else
            QVERIFY2(asked.endsWith(QLatin1String(" cancelled first.")) ||
                         asked.endsWith(QLatin1String(" not cancelled.")),
                     qPrintable(asked));
    }
}

void LayoutTest::moneyFollowsTheLocale_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    QTest::newRow("grouped") << us << 1234567.891 << QStringLiteral("1,234,567.89");
    QTest::newRow("small") << us << 7.5 << QStringLiteral("7.50");
    QTest::newRow("negative") << us << -81000.0 << QStringLiteral("-81,000.00");
    // Rounded to cents this is a negative zero, which must lose its sign.
    QTest::newRow("no minus zero") << us << -0.001 << QStringLiteral("0.00");
    // The separators swap roles in German: the dot groups and the comma marks the decimals.
    QTest::newRow("decimal comma") << de << 77500.0 << QStringLiteral("77.500,00");
    // The C locale groups too: a seven-figure account is read at a glance.
    QTest::newRow("C") << QLocale::c() << 1234567.0 << QStringLiteral("1,234,567.00");
}

void LayoutTest::moneyFollowsTheLocale() {
    QFETCH(QLocale, locale);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(MoneyText(value, locale), text);
}

void LayoutTest::everyFigureKeepsItsCents_data() {
    QTest::addColumn<double>("cash");
    QTest::addColumn<bool>("microBitcoin"); // 2 MBT bought at 59,000, now at 60,000
    QTest::addColumn<QString>("equity");
    QTest::addColumn<QString>("stop");  // the strip, with the stop a cent below the equity
    QTest::addColumn<QString>("saved"); // the stop in the settings file
    QTest::newRow("a million and cents") << 1234567.89 << false << "1,234,567.89"
                                         << "Stop 1,234,567.88 USD — 0.01 USD (0.0 %) away"
                                         << "1234567.88";
    // Large enough to expose a loss of digits: written with six significant digits, 20000000.02
    // would become 2e+07.
    QTest::newRow("twenty million") << 20000000.03 << false << "20,000,000.03"
                                    << "Stop 20,000,000.02 USD — 0.01 USD (0.0 %) away"
                                    << "20000000.02";
    // The one row where a cent is a visible share of the equity: 0.01 / 0.07 = 14.3 %.
    QTest::newRow("a few cents") << 0.07 << false << "0.07"
                                 << "Stop 0.06 USD — 0.01 USD (14.3 %) away"
                                 << "0.06";
    // The future counts by its profit: 2 × 0.1 × (60,000 - 59,000), not 2 × (...).
    QTest::newRow("micro bitcoin") << 100000.01 << true << "100,200.01"
                                   << "Stop 100,200.00 USD — 0.01 USD (0.0 %) away"
                                   << "100200";
}

void LayoutTest::everyFigureKeepsItsCents() {
    QFETCH(double, cash);
    QFETCH(bool, microBitcoin);
    QFETCH(QString, equity);
    QFETCH(QString, stop);
    QFETCH(QString, saved);
    constexpr int kMbt = 712565966;
    sim::TwsSimulator& sim = f->sim;
    // The fixture's own positions are emptied, so the equity is the cash alone, plus the future's
    // profit where a row asks for it.
    sim.setPosition(kAccount, kAapl, 0, 0);
    sim.setPosition(kAccount, kEs, 0, 0);
    sim.setCash(kAccount, cash);
    if (microBitcoin) {
        // The details start out as a generic future and are then overwritten. The multiplier is a
        // string and is set both in the details and in the contract inside them.
        tws::ContractDetails mbt = sim::future({.conId = kMbt, .localSymbol = "MBTZ6"});
        mbt.summary.symbol = mbt.summary.tradingClass = mbt.marketName = "MBT";
        mbt.multiplier = mbt.summary.multiplier = "0.1";
        mbt.minTick = 5;
        sim.addInstrument(mbt, sim::quoteAt(60000, 60000, 5));
        // The cost is given per contract with the multiplier included: 59,000 × 0.1 = 5,900. At
        // 60,000 a contract is worth 6,000, so two of them gain 200.
        sim.setPosition(kAccount, kMbt, 2, 59000 * 0.1);
    }
    QVERIFY(f->Open());
    f->window->Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    QTRY_COMPARE_WITH_TIMEOUT(f->ValueBox()->text(), equity, kBoundMs);
    // Every price in: no later tick moves the equity.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(f->window->Link().positions.begin(),
                                         f->window->Link().positions.end(),
                                         [](const OpenPosition& p) { return p.tickerId >= 0; }),
                             kBoundMs);
    // The figure is compared again after a tick, as supervision must not round or replace it.
    f->window->OnTimer(ids::kSuperviseTimer);
    QCOMPARE(f->ValueBox()->text(), equity);

    CTabTrailingDlg* page = f->window->trailingPage;
    // The smallest distance in cents, so a single cent lost anywhere between equity, stop and
    // strip shows in the text.
    Retype(page->distanceBox, QStringLiteral("0.01"));
    ClickEngage(*f, page, page->engageButton);
    QVERIFY(f->window->Core().trailingGuard.engaged);
    f->window->OnTimer(ids::kSuperviseTimer);
    QCOMPARE(StripLabel(GuardDistance::Stop)->text(), stop);
    // Read while the window is still open: engaging alone must have stored the stop. It is
    // compared as text, so the stored digits themselves are checked; 100,200.00 is kept as 100200.
    QSettings file(QString::fromStdString(f->SettingsFileName()), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("TrailingStop/stop")).toString(), saved);
}

// The box keeps its figure; the currency is a label of its own after it, before the account.
void LayoutTest::theBaseCurrencyIsNamedBesideTheEquity() {
    QVERIFY(Ready());
    CTervaloDlg& w = *f->window;
    QLabel* currency = w.CurrencyLabel();
    QVERIFY(currency->isVisible());
    QCOMPARE(currency->text(), QStringLiteral("USD"));
    QCOMPARE(currency->accessibleName(), QStringLiteral("USD"));
    QCOMPARE(f->ValueBox()->text(), QLatin1String(kEquityText));
    // The three widgets are brought into window coordinates so that their edges can be compared
    // directly.
    const QRect box(f->ValueBox()->mapTo(&w, QPoint(0, 0)), f->ValueBox()->size());
    const QRect label(currency->mapTo(&w, QPoint(0, 0)), currency->size());
    const QRect account(w.AccountCombo()->mapTo(&w, QPoint(0, 0)), w.AccountCombo()->size());
    QVERIFY(label.left() >= box.right());
    QVERIFY(label.right() <= account.left());
    // The label's middle must fall within the height of the box, which puts both on one line
    // without demanding equal heights.
    QVERIFY(label.center().y() >= box.top() && label.center().y() <= box.bottom());
}

// Another account served in red on a line of its own above the guards, the rest in amber
// under them; each heard by its text, and gone once it has nothing to say.
void LayoutTest::theStripSaysWhatTheTraderMustSee() {
    // A strip of its own, fed by hand: guards and notes come in through Show, so no account or
    // connection is needed.
    LevelsStrip strip;
    GuardDistance stop;
    stop.level = 119000;
    stop.distance = 1000;
    stop.percent = 0.8;
    StripNotes notes;
    notes.currency = QStringLiteral("EUR");
    notes.mismatch = QStringLiteral("TWS now serves DU7654321; the guards were armed on DU1234567");
    notes.discrepancy = QStringLiteral("Equity 120,000.00 EUR, TWS 118,500.00 EUR: AAPL");
    notes.missingRates = QStringList{QStringLiteral("JPY"), QStringLiteral("CHF")};
    strip.Show({stop}, notes);
    strip.show();
    // The geometry compared below is only meaningful once the strip has been shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&strip, kBoundMs));
    QLabel* level = strip.Label(GuardDistance::Stop);
    QCOMPARE(level->text(), QStringLiteral("Stop 119,000.00 EUR — 1,000.00 EUR (0.8 %) away"));
    const struct {
        QLabel* label;
        QString text;
        Nearness colour;
        bool above;
    } lines[] = {
        {strip.MismatchLabel(), notes.mismatch, Nearness::AtHand, true},
        {strip.DiscrepancyLabel(), notes.discrepancy, Nearness::Near, false},
        {strip.MissingRatesLabel(),
         QStringLiteral("Waiting for the exchange rate of JPY, CHF from TWS"), Nearness::Near,
         false},
    };
    for (const auto& line : lines) {
        QVERIFY2(line.label->isVisible(), qPrintable(line.text));
        QCOMPARE(line.label->text(), line.text);
        QCOMPARE(line.label->accessibleName(), line.text);
        QCOMPARE(line.label->palette().color(QPalette::WindowText),
                 LevelsStrip::Colour(line.colour));
        // The two comparisons together also rule out an overlap: a line above must end before the
        // stop's line begins, and a line below must begin after it ends.
        QCOMPARE(line.label->geometry().bottom() < level->geometry().top(), line.above);
        QCOMPARE(line.label->geometry().top() > level->geometry().bottom(), !line.above);
    }
    QVERIFY(strip.DiscrepancyLabel()->geometry().top() <
            strip.MissingRatesLabel()->geometry().top());

    // The same guard with empty notes. The labels stay the same objects and are merely hidden, and
    // with no currency given the figures stand without one.
    strip.Show({stop}, {});
    for (const auto& line : lines)
        QVERIFY2(!line.label->isVisible(), qPrintable(line.text));
    QCOMPARE(level->text(), QStringLiteral("Stop 119,000.00 — 1,000.00 (0.8 %) away"));
}

QTEST_MAIN(LayoutTest)
#include "LayoutTest.moc"
