#pragma once

#include "broker/OrderLimits.h"
#include "rules/OrderCapGuard.h"

#include <optional>
#include <string>
#include <vector>

namespace rules {

// A cap table as the settings file and the page write it: "AAPL:400|ES:2|any:1000". None when
// a row is not a symbol (letters, digits, blanks and ".-/") and a quantity above 0, or a
// symbol comes twice.
std::optional<std::vector<broker::PositionCap>> ReadCapTable(const std::string& text);
std::string CapTableText(const std::vector<broker::PositionCap>& caps);
// "AAPL 400, ES 2, any 1000", as the journal says it.
std::string CapTableWords(const std::vector<broker::PositionCap>& caps);

// The position cap: per symbol (or "any"), the largest absolute quantity a contract may hold.
// An order that would take a position past its cap, net of the contract's other working
// orders, is cancelled; with `reduceToCap` a position that got past it anyway is brought back
// with a market order.
class PositionCapGuard : public OrderCapGuard {
public:
    std::vector<broker::PositionCap> caps;
    bool reduceToCap = false;

    const char* Name() const override { return "Position Cap"; }
    const char* SettingsGroup() const override { return "PositionCap"; }
    const char* Kind() const override { return "position-cap"; }
    const char* Title() const override { return "Position cap"; }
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
