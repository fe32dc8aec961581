// The account summary of 1000 positions and 1000 pending orders, as timer 2 refreshes it
// every second on the GUI thread: the copies and the equity alone (no Qt), the window's whole
// RefreshAccountSummary (two sorted tables brought up to date and the value box), and that
// refresh until both tables have been painted again.
//
// The window runs on the offscreen platform with its account model filled directly; nothing
// connects.

#include "WindowBenchSupport.h"
#include "broker/AccountSummary.h"

#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QTableView>

#include <list>
#include <memory>
#include <mutex>

using namespace broker;
using namespace app;

using namespace bench_support;

namespace {

constexpr int kPositions = 1000;
constexpr int kOrders = 1000;

void BM_ComputeAccountSummary1000(benchmark::State& state) {
    std::list<OpenPosition> positions;
    std::list<OpenOrder> orders;
    std::recursive_mutex ordersLock;
    AddAccount(positions, kPositions, orders, kOrders);
    AccountModel model;
    model.positions = positions;
    model.ApplyAccountValue("TotalCashValue", "100000", "BASE", AccountModel::TimePoint{});
    for (auto _ : state) {
        AccountSummary summary = ComputeAccountSummary(model, orders, ordersLock);
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(BM_ComputeAccountSummary1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A second of ticks: every position a cent up or down, so every row changes, as it does
// while the market is open. A refresh with nothing changed leaves the tables alone.
void Tick(std::list<OpenPosition>& positions, int second) {
    const double step = second % 2 == 0 ? 0.01 : -0.01;
    for (OpenPosition& p : positions) {
        p.marketPrice += step;
        p.marketValue += step * p.position;
        p.unrealizedPNL += step * p.position;
    }
}

// A shown window holding the account, as while connected.
class AccountWindow {
public:
    AccountWindow() : window(OpenWindow(folder.log().string())) {
        if (!window) return;
        AddAccount(window->Link().positions, kPositions, window->Link().orders, kOrders);
        window->Link().twsConnected = true;
        positionsList = window->findChild<QTableView*>(QStringLiteral("positionsList"));
        ordersList = window->findChild<QTableView*>(QStringLiteral("ordersList"));
    }
    ~AccountWindow() {
        if (!window) return;
        window->Link().twsConnected = false;
        CloseWindow(window);
    }
    // Whether the last refresh filled both tables: every position, every order.
    bool Filled() const {
        return positionsList != nullptr && ordersList != nullptr &&
               positionsList->model()->rowCount() == kPositions &&
               ordersList->model()->rowCount() == kOrders;
    }

    Folder folder;
    std::unique_ptr<CTervaloDlg> window;
    QTableView* positionsList = nullptr;
    QTableView* ordersList = nullptr;
};

void BM_RefreshAccountSummary1000(benchmark::State& state) {
    AccountWindow account;
    if (!account.window) {
        state.SkipWithError("the window was never painted");
        return;
    }
    int second = 0;
    for (auto _ : state) {
        Tick(account.window->Link().positions, ++second);
        account.window->RefreshAccountSummary();
    }
    if (!account.Filled()) state.SkipWithError("the tables were not filled");
}
BENCHMARK(BM_RefreshAccountSummary1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The refresh and what it leaves to the event loop: laying out and painting the positions,
// which the ticks changed (the orders did not change, so they are not painted again).
void BM_RefreshAndPaintLists1000(benchmark::State& state) {
    AccountWindow account;
    if (!account.window || account.positionsList == nullptr || account.ordersList == nullptr) {
        state.SkipWithError("the window was never painted");
        return;
    }
    PaintWatch positionsPaints;
    account.positionsList->viewport()->installEventFilter(&positionsPaints);
    int second = 0;
    for (auto _ : state) {
        positionsPaints.paints = 0;
        Tick(account.window->Link().positions, ++second);
        account.window->RefreshAccountSummary();
        if (!SpinUntil([&] { return positionsPaints.paints > 0; })) {
            state.SkipWithError("the tables were not painted again");
            break;
        }
    }
    if (!account.Filled()) state.SkipWithError("the tables were not filled");
}
BENCHMARK(BM_RefreshAndPaintLists1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return RunWindowBenchmarks(argc, argv);
}
