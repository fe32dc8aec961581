#pragma once

#include "rules/Guard.h"

#include <optional>

namespace rules {

// The guards that judge orders rather than the equity: while engaged they ask the supervisor's
// pass over the working orders for their limit (Guard::AddOrderLimits). Their checks only
// journal a change of the engaged flag.
class OrderCapGuard : public Guard {
public:
    bool engaged = false;

    bool IsEngaged() const override { return engaged; }
    void Disengage() override { engaged = false; }
    bool WatchesEquity() const override { return false; }
    bool Check(const GuardTick& tick, GuardActions& actions) override;
    std::optional<GuardDistance> Distance(double, std::time_t) const override {
        return std::nullopt;
    }

protected:
    void EngageNow(const EngageContext&, std::optional<double>) override { engaged = true; }
};

} // namespace rules
