// One tick's check of the guards: every guard engaged (trailing stop, profit target with its
// lock, daily and weekly loss limits, drawdown floor, close-all-after, position cap, order size
// cap, trades per day, cooldown, trading hours, blackouts), none firing, with the order limits they
// ask gathered as the supervisor does, against the trailing stop alone. Runs at every batch of TWS
// messages that moves the equity.

#include "rules/BlackoutGuard.h"
#include "rules/CloseAfterGuard.h"
#include "rules/CooldownGuard.h"
#include "rules/DrawdownFloorGuard.h"
#include "rules/LossLimitGuard.h"
#include "rules/OrderSizeGuard.h"
#include "rules/PositionCapGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/TradesPerDayGuard.h"
#include "rules/TradingHoursGuard.h"
#include "rules/TrailingStopGuard.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace broker;
using namespace rules;

namespace {

// Nothing fires, so nothing is asked of the account.
class Quiet : public GuardActions {
public:
    void AddJournalEntry(const std::string&, const std::string&, bool) override {}
    int PositionsToClose() override { return 0; }
    int ClosingOrdersPending() override { return 0; }
    CloseAllResult CloseAllOpenPositions() override { return {}; }
    std::optional<CancelResult> CancelOrdersBeforeClosing() override { return std::nullopt; }
    std::vector<std::string> PositionsToCloseNames() override { return {}; }
    std::vector<std::string> PositionsClosingNames() override { return {}; }
};

constexpr std::time_t kStart = 1797400800; // 16 December 2026, 06:00 UTC
constexpr double kEquity = 100000;

std::vector<std::unique_ptr<Guard>> AllEngaged() {
    std::vector<std::unique_ptr<Guard>> guards;
    auto stop = std::make_unique<TrailingStopGuard>();
    stop->distance = 5000;
    stop->Engage(kEquity - 5000);
    auto target = std::make_unique<ProfitTargetGuard>();
    target->distance = 5000;
    target->flatUntilReset = true;
    target->resetMinute = 17 * 60;
    target->Engage(kEquity + 5000);
    auto daily = std::make_unique<DailyLossGuard>();
    daily->state.limit = 4000;
    daily->state.resetMinute = 17 * 60;
    daily->state.flatUntilReset = true;
    daily->Engage(kEquity, kStart);
    auto weekly = std::make_unique<WeeklyLossGuard>();
    weekly->state.limit = 8000;
    weekly->state.resetMinute = 17 * 60;
    weekly->state.resetWeekday = 0;
    weekly->Engage(kEquity, kStart);
    auto floor = std::make_unique<DrawdownFloorGuard>();
    floor->state.distance = 6000;
    floor->state.mode = FloorMode::EndOfDay;
    floor->state.lockLevel = kEquity;
    floor->Engage(kEquity, kStart);
    auto close = std::make_unique<CloseAfterGuard>();
    close->closeTime = CloseAfterGuard::TimeOfDay(23, 59, 59);
    close->engaged = true;
    guards.push_back(std::move(stop));
    guards.push_back(std::move(target));
    guards.push_back(std::move(daily));
    guards.push_back(std::move(weekly));
    guards.push_back(std::move(floor));
    auto positionCap = std::make_unique<PositionCapGuard>();
    positionCap->caps = {{"AAPL", 400}, {"ES", 2}, {"any", 1000}};
    positionCap->reduceToCap = true;
    positionCap->engaged = true;
    auto orderSize = std::make_unique<OrderSizeGuard>();
    orderSize->quantity = 500;
    orderSize->value = 50000;
    orderSize->engaged = true;
    auto trades = std::make_unique<TradesPerDayGuard>();
    trades->limit = 1000000000;
    trades->resetMinute = 17 * 60;
    trades->engaged = true;
    auto cooldown = std::make_unique<CooldownGuard>();
    cooldown->losingTrips = 1000000000;
    cooldown->loss = 1e12;
    cooldown->engaged = true;
    guards.push_back(std::move(close));
    guards.push_back(std::move(positionCap));
    guards.push_back(std::move(orderSize));
    guards.push_back(std::move(trades));
    auto hours = std::make_unique<TradingHoursGuard>();
    for (TradingDay& d : hours->week)
        d = {true, 0, 23 * 60 + 59};
    hours->engaged = true;
    guards.push_back(std::move(cooldown));
    guards.push_back(std::move(hours));
    // A year of releases, a day apart from the day after the start: none holds.
    const std::string events =
        (std::filesystem::temp_directory_path() / "tervalo-bench-events.txt").string();
    {
        std::ofstream out(events, std::ios::trunc);
        for (int day = 1; day <= 365; ++day) {
            const std::time_t t = kStart + day * 86400;
            std::tm utc{};
            gmtime_r(&t, &utc);
            char line[64];
            std::strftime(line, sizeof line, "%Y-%m-%d 13:30 America/New_York Release\n", &utc);
            out << line;
        }
    }
    auto blackouts = std::make_unique<BlackoutGuard>();
    blackouts->eventsFile = events;
    blackouts->minutesBefore = 30;
    blackouts->minutesAfter = 30;
    std::vector<std::string> problems;
    blackouts->Restore({{"engaged", "true"}, {"eventsFile", events}}, kStart, problems);
    guards.push_back(std::move(blackouts));
    return guards;
}

// Ticks at a hundred a second, the equity wandering within a thousand of its start.
void CheckTicks(benchmark::State& state, std::vector<std::unique_ptr<Guard>> guards) {
    Quiet actions;
    GuardTick tick;
    tick.connected = true;
    tick.positionsOpen = true;
    // A fill that opens, at one tick in a hundred.
    broker::SeenFill fill;
    fill.account = "DU1";
    fill.contract.symbol = "AAPL";
    fill.after = 1;
    long long n = 0;
    for (auto _ : state) {
        tick.fills.clear();
        if (n % 100 == 0) tick.fills.push_back(fill);
        tick.equity = kEquity + static_cast<double>(n * 37 % 2000) - 1000;
        tick.wallTime = kStart + n / 100;
        tick.now = std::chrono::steady_clock::time_point(std::chrono::milliseconds(n * 10));
        OrderLimits limits;
        for (const auto& guard : guards) {
            benchmark::DoNotOptimize(guard->Check(tick, actions));
            limits.closingOnly = limits.closingOnly || guard->HoldsLock();
            guard->AddOrderLimits(limits);
        }
        benchmark::DoNotOptimize(limits.Any());
        ++n;
    }
    for (const auto& guard : guards) {
        if (!guard->IsEngaged() || guard->HoldsLock()) state.SkipWithError("a guard fired");
        const auto* blackouts = dynamic_cast<const BlackoutGuard*>(guard.get());
        if (blackouts != nullptr && blackouts->Events().size() != 365)
            state.SkipWithError("the blackouts read no events");
    }
}

void BM_CheckAllGuardsEngaged(benchmark::State& state) {
    CheckTicks(state, AllEngaged());
}
BENCHMARK(BM_CheckAllGuardsEngaged)->Unit(benchmark::kMicrosecond);

void BM_CheckTrailingStopAlone(benchmark::State& state) {
    std::vector<std::unique_ptr<Guard>> guards = AllEngaged();
    guards.resize(1);
    CheckTicks(state, std::move(guards));
}
BENCHMARK(BM_CheckTrailingStopAlone)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
