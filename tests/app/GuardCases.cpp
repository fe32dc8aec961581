/*
 * Builds the window tests' guard scenarios: a name selects a case whose engage step drives the
 * real page and whose cross step moves the AAPL price or the test clock to the guard's level,
 * together with the journal operation to expect and a reader of the guard's engaged flag. The
 * lambdas capture nothing and receive the fixture when they are called, so a case can be built
 * before its window exists. The engage step has to run before the cross step, because the price
 * levels come from the equity of 120000 held at engaging.
 */
#include "GuardCases.h"

#include "app/CPageTabCtrl.h"
#include "app/CTabCloseAfter.h"
#include "app/CTabProfitTargetDlg.h"
#include "app/CTabTrailingDlg.h"
#include "app/DrawdownFloorPage.h"
#include "app/LossLimitPage.h"

#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

using namespace app;

namespace app_test {

// The caller passes the page itself and not a tab index: the loop finds it by pointer, and its tab
// is activated before the click is sent to the button.
void ClickEngage(WindowFixture& f, QWidget* page, QPushButton* button) {
    CPageTabCtrl* tabs = f.window->TabCtrl();
    for (int k = 0; k < tabs->PageCount(); ++k)
        if (tabs->Page(k) == page) tabs->ActivatePage(k);
    f.WaitWhileAccountComes();
    // Queued before the click, because the question is asked while the click is being handled.
    f.prompt.answers.push_back(true);
    QTest::mouseClick(button, Qt::LeftButton);
}

QStringList GuardNames() {
    return {"trailing stop",     "profit target",  "daily loss limit",
            "weekly loss limit", "drawdown floor", "close-all-after"};
}

// The names are compared in turn, and one that matches none of the first five falls through to the
// close-all-after case while keeping the text it was given, so callers must spell names as
// GuardNames() does.
GuardCase GuardNamed(const QString& name) {
    if (name == QLatin1String("trailing stop"))
        return {name,
                [](WindowFixture& f) {
                    // Equity 120000: the stop at 119000.
                    CTabTrailingDlg* page = f.window->trailingPage;
                    // The stop is 120000 - 1000 = 119000. The cross step takes the price from 210
                    // to 200 and the equity down by 1000, as 100 shares would, so it lands exactly
                    // on the stop and not beyond it.
                    Retype(page->distanceBox, QStringLiteral("1000"));
                    ClickEngage(f, page, page->engageButton);
                },
                // AAPL down 10: equity 119000 meets the stop.
                [](WindowFixture& f) { f.sim.setPrice(kAapl, 200); },
                QStringLiteral("Trailing Stop Hit"),
                [](const CTervaloDlg& w) { return w.Core().trailingGuard.engaged; }};
    if (name == QLatin1String("profit target"))
        return {name,
                [](WindowFixture& f) {
                    // Equity 120000: the target at 121000.
                    CTabProfitTargetDlg* page = f.window->profitPage;
                    Retype(page->distanceBox, QStringLiteral("1000"));
                    ClickEngage(f, page, page->engageButton);
                },
                // AAPL up 10: equity 121000 reaches the target.
                [](WindowFixture& f) { f.sim.setPrice(kAapl, 220); },
                QStringLiteral("Profit Target Hit"),
                [](const CTervaloDlg& w) { return w.Core().profitGuard.engaged; }};
    if (name == QLatin1String("daily loss limit"))
        return {name,
                [](WindowFixture& f) {
                    // The day starts at 120000: the level at 119000.
                    LossLimitPage* page = f.window->dailyLossPage;
                    Retype(page->limitBox, QStringLiteral("1000"));
                    ClickEngage(f, page, page->engageButton);
                },
                // AAPL down 10: equity 119000 meets the level.
                [](WindowFixture& f) { f.sim.setPrice(kAapl, 200); },
                QStringLiteral("Daily Loss Limit Hit"),
                [](const CTervaloDlg& w) { return w.Core().dailyLossGuard.state.engaged; }};
    if (name == QLatin1String("weekly loss limit"))
        return {name,
                [](WindowFixture& f) {
                    // The week starts at 120000: the level at 119000.
                    LossLimitPage* page = f.window->weeklyLossPage;
                    Retype(page->limitBox, QStringLiteral("1000"));
                    ClickEngage(f, page, page->engageButton);
                },
                // AAPL down 10: equity 119000 meets the level.
                [](WindowFixture& f) { f.sim.setPrice(kAapl, 200); },
                QStringLiteral("Weekly Loss Limit Hit"),
                [](const CTervaloDlg& w) { return w.Core().weeklyLossGuard.state.engaged; }};
    if (name == QLatin1String("drawdown floor"))
        return {name,
                [](WindowFixture& f) {
                    // The high at 120000: the floor at 119000.
                    DrawdownFloorPage* page = f.window->floorPage;
                    Retype(page->distanceBox, QStringLiteral("1000"));
                    ClickEngage(f, page, page->engageButton);
                },
                // AAPL down 10: equity 119000 meets the floor.
                [](WindowFixture& f) { f.sim.setPrice(kAapl, 200); },
                QStringLiteral("Drawdown Floor Hit"),
                [](const CTervaloDlg& w) { return w.Core().drawdownFloorGuard.state.engaged; }};
    return {name,
            [](WindowFixture& f) {
                CTabCloseAfter* page = f.window->closeAfterPage;
                // The cross step sets the clock to this same 15:30:00, so the guard has to fire at
                // the chosen second itself, not only after it.
                page->timePicker->setTime(QTime(15, 30, 0));
                ClickEngage(f, page, page->engageButton);
            },
            [](WindowFixture& f) { f.clock.Set(TestClock::Local(15, 30, 0)); },
            QStringLiteral("Closing All Positions After"),
            [](const CTervaloDlg& w) { return w.Core().closeAfterGuard.engaged; }};
}

} // namespace app_test
