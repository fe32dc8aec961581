// The dashboard's state of a large account as JSON, as GET /api/state and each push to the
// live clients make it.

#include "BenchSupport.h"
#include "dashboard/StateJson.h"
#include "supervisor/Supervisor.h"

#include <benchmark/benchmark.h>

#include <QJsonObject>

using namespace bench_support;

namespace {

// A host that drives nothing: the supervisor is only read.
class IdleHost : public supervisor::Host {
public:
    void StartLinkTimers(int) override {}
    void StopLinkTimers() override {}
    void StartReconnectTimer(std::chrono::milliseconds) override {}
    void StopReconnectTimer() override {}
    bool ReconnectTimerActive() const override { return false; }
    void StartSampling(bool) override {}
    // The saves report success without writing anything, so nothing reaches a settings file.
    bool SaveGuards(const std::map<std::string, rules::SavedValues>&) override { return true; }
    bool SaveOptions() override { return true; }
    bool SaveFaMaster(const std::string&) override { return true; }
    std::string SettingsFileName() const override { return "bench.conf"; }
};

void BM_StateJson1000Positions1000Orders(benchmark::State& state) {
    // Declared before the supervisor, so the folder is removed only after the supervisor, whose
    // log path lies in it, is destroyed.
    Folder folder;
    supervisor::SupervisorSettings settings;
    settings.broker.logFileName = folder.log().string();
    IdleHost host;
    supervisor::Supervisor core(settings, host);
    auto& link = core.Link();
    // Of the 1000 positions 100 are futures and 334 are short; 200 of the orders are market orders
    // whose limit price is UNSET_DOUBLE, so the JSON covers both kinds of row.
    AddAccount(link.positions, 1000, link.orders, 1000);
    // Set by hand, as no Connect is called here; cleared again after the loop, before the
    // supervisor goes.
    link.twsConnected = true;
    link.equity = 1234567.89;
    link.totalCashValue = 100000;
    link.selectedAccount = "DU1234567";
    core.trailingGuard.distance = 2500;
    // Engaged at 1234567.89 - 2500 = 1232067.89, below the equity.
    core.trailingGuard.Engage(link.equity - 2500);
    // Outlives the loop to carry the last text's size to the kib counter.
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray json = dashboard::StateText(core, std::nullopt);
        bytes = static_cast<std::size_t>(json.size());
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["kib"] = static_cast<double>(bytes) / 1024.0;
    link.twsConnected = false;
}
BENCHMARK(BM_StateJson1000Positions1000Orders)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
