// The account summary of 1000 positions and 1000 pending orders, as timer 2 refreshes it
// every second on the GUI thread: the lines and the equity alone (no Qt), the window's whole
// RefreshAccountSummary (two sorted lists refilled and the value box), and that refresh
// until both lists have been painted again.
//
// The window runs on the offscreen platform with its account model filled directly; nothing
// connects.

#include "WindowBenchSupport.h"
#include "broker/AccountSummary.h"

#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QListWidget>

#include <list>
#include <memory>
#include <mutex>

using namespace bench_support;

namespace {

constexpr int kPositions = 1000;
constexpr int kOrders = 1000;

void BM_ComputeAccountSummary1000(benchmark::State& state) {
    std::list<OpenPosition> positions;
    std::list<OpenOrder> orders;
    std::recursive_mutex positionsLock;
    std::recursive_mutex ordersLock;
    AddAccount(positions, kPositions, orders, kOrders);
    for (auto _ : state) {
        AccountSummary summary =
            ComputeAccountSummary(positions, positionsLock, orders, ordersLock, 100000);
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(BM_ComputeAccountSummary1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A shown window holding the account, as while connected.
class AccountWindow {
public:
    AccountWindow() : window(OpenWindow(folder.log().string())) {
        if (!window) return;
        AddAccount(window->positions, kPositions, window->orders, kOrders);
        window->twsConnected = true;
        positionsList = window->findChild<QListWidget*>(QStringLiteral("positionsList"));
        ordersList = window->findChild<QListWidget*>(QStringLiteral("ordersList"));
    }
    ~AccountWindow() {
        if (!window) return;
        window->twsConnected = false;
        CloseWindow(window);
    }
    // Whether the last refresh filled both lists: every position and the total, every order.
    bool Filled() const {
        return positionsList != nullptr && ordersList != nullptr &&
               positionsList->count() == kPositions + 1 && ordersList->count() == kOrders;
    }

    Folder folder;
    std::unique_ptr<CTervaloDlg> window;
    QListWidget* positionsList = nullptr;
    QListWidget* ordersList = nullptr;
};

void BM_RefreshAccountSummary1000(benchmark::State& state) {
    AccountWindow account;
    if (!account.window) {
        state.SkipWithError("the window was never painted");
        return;
    }
    for (auto _ : state)
        account.window->RefreshAccountSummary();
    if (!account.Filled()) state.SkipWithError("the lists were not filled");
}
BENCHMARK(BM_RefreshAccountSummary1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The refresh and what it leaves to the event loop: laying out both lists and painting them.
void BM_RefreshAndPaintLists1000(benchmark::State& state) {
    AccountWindow account;
    if (!account.window || account.positionsList == nullptr || account.ordersList == nullptr) {
        state.SkipWithError("the window was never painted");
        return;
    }
    PaintWatch positionsPaints;
    PaintWatch ordersPaints;
    account.positionsList->viewport()->installEventFilter(&positionsPaints);
    account.ordersList->viewport()->installEventFilter(&ordersPaints);
    for (auto _ : state) {
        positionsPaints.paints = ordersPaints.paints = 0;
        account.window->RefreshAccountSummary();
        if (!SpinUntil([&] { return positionsPaints.paints > 0 && ordersPaints.paints > 0; })) {
            state.SkipWithError("the lists were not painted again");
            break;
        }
    }
    if (!account.Filled()) state.SkipWithError("the lists were not filled");
}
BENCHMARK(BM_RefreshAndPaintLists1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return RunWindowBenchmarks(argc, argv);
}
