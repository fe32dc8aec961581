#pragma once

#include "supervisor/Supervisor.h"

#include <QByteArray>

#include <chrono>
#include <string>
#include <vector>

namespace dashboard {

// Whether Tervalo is guarding the account now, as GET /readyz says it: connected to TWS, TWS
// connected to IB, the account whole, a fresh price for every position valued by its prices,
// and every engaged guard able to act. No guard engaged is not guarding. The reasons name no
// amount and no account: a probe's answer is read by whoever can reach it.
struct Readiness {
    bool ready = false;
    // "TWS has lost its connection to IB since 09:31:02"; none when ready.
    std::vector<std::string> reasons;
};

// Judged on the supervisor's thread. `staleAfter` is how old the newest price of a position
// may be; zero leaves the prices' age out.
Readiness JudgeReadiness(const supervisor::Supervisor& core, std::chrono::seconds staleAfter);

// {"ready":true}, or {"ready":false,"reasons":[...]}.
QByteArray ReadinessJson(const Readiness& readiness);

} // namespace dashboard
