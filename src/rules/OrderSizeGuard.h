#pragma once

#include "rules/OrderCapGuard.h"

#include <optional>
#include <string>
#include <vector>

namespace rules {

// The order size cap: an order that opens or adds, larger than `quantity` or worth more than
// `value` in the base currency at the last price, is cancelled; 0 is no cap of that kind.
class OrderSizeGuard : public OrderCapGuard {
public:
    double quantity = 0;
    double value = 0;

    const char* Name() const override { return "Order Size Cap"; }
    const char* SettingsGroup() const override { return "OrderSizeCap"; }
    const char* Kind() const override { return "order-size-cap"; }
    const char* Title() const override { return "Order size cap"; }
    void AddOrderLimits(broker::OrderLimits& limits) const override;
    void Save(SavedValues& values) const override;
    void Restore(const SavedValues& values, std::time_t now,
                 std::vector<std::string>& problems) override;
    using Guard::RestoredText;
    std::string RestoredText(const AmountText& money) const override;
    std::string LevelText(const AmountText& money) const override;
    std::string StateText() const override;

protected:
    std::optional<std::string> RuleRefusal(const EngageContext&) const override;
};

} // namespace rules
