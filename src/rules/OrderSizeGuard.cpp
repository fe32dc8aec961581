/*
 * Holds a largest quantity and a largest value for an order, hands them to the order limits while
 * engaged, and saves and restores them. Either may be 0, and the texts then leave it out. An
 * engaged guard needs at least one above 0: RuleRefusal sees to that when engaging, Restore when
 * reading back.
 */
#include "rules/OrderSizeGuard.h"

#include "broker/NumberText.h"
#include "rules/GuardNumbers.h"

namespace rules {

namespace {

// Quantities up to a billion: fractional shares and crypto included.
constexpr double kLargestQuantity = 1e9;
constexpr double kLargestValue = 1e12;

} // namespace

// ---- the order size cap ---------------------------------------------------------------------

void OrderSizeGuard::AddOrderLimits(broker::OrderLimits& limits) const {
    // Disengaged, it leaves `limits` untouched, so whatever is already set there stands.
    if (!engaged) return;
    limits.orderQuantityCap = quantity;
    limits.orderValueCap = value;
}

std::optional<std::string> OrderSizeGuard::RuleRefusal(const EngageContext&) const {
    if (!(quantity > 0) && !(value > 0))
        return std::string("Enter a largest quantity, a largest value, or both.");
    return std::nullopt;
}

void OrderSizeGuard::Save(SavedValues& values) const {
    values["engaged"] = BoolText(engaged);
    // The caps are written only while engaged; a disengaged guard saves just its flag.
    if (!engaged) return;
    values["quantity"] = DecimalText(quantity);
    values["value"] = DecimalText(value);
}

void OrderSizeGuard::Restore(const SavedValues& values, std::time_t,
                             std::vector<std::string>& problems) {
    SavedReader r(values, problems);
    // Read into a local, so that the guard engages only after both caps have been checked.
    bool savedEngaged = false;
    const auto text = [](double v) { return DecimalText(v); };
    const bool quantityOk = r.Take(
        "quantity", "order size cap quantity",
        [](const std::string& t) { return ReadSavedNumber(t, 0, kLargestQuantity); }, text,
        quantity);
    const bool valueOk = r.Take(
        "value", "order size cap value",
        [](const std::string& t) { return ReadSavedNumber(t, 0, kLargestValue); }, text, value);
    r.Take("engaged", "order size cap state", ReadSavedBool, EngagedText, savedEngaged);
    // A quantity of 100 with a value of 0 comes back engaged; two zeros, or one unreadable cap, do
    // not.
    engaged = savedEngaged && quantityOk && valueOk && (quantity > 0 || value > 0);
    if (savedEngaged && !engaged)
        r.Report("Saved engaged order size cap is not valid: left disengaged");
}

std::string OrderSizeGuard::StateText() const {
    if (!engaged) return {};
    return "Order size cap: " + LevelText([](double v) { return FormatLevel(v); });
}

// With only a value of 25000 set, StateText gives "Order size cap: worth at most 25000.00".
std::string OrderSizeGuard::LevelText(const AmountText& money) const {
    std::string text;
    if (quantity > 0) text += "at most " + broker::QuantityText(quantity);
    if (quantity > 0 && value > 0) text += ", ";
    if (value > 0) text += "worth at most " + money(value);
    return text;
}

std::string OrderSizeGuard::RestoredText(const AmountText& money) const {
    return "Restored: " + LevelText(money);
}

} // namespace rules
