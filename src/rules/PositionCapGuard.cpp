/*
 * Turns a table of largest positions per symbol from text into caps and back, and hands the caps
 * to the order limits while the guard is engaged. Restore takes saved text through ReadCapTable,
 * and Save writes the same form with CapTableText. CapTableWords gives the wording for people,
 * which ReadCapTable would refuse for want of colons. An engagement needs at least one cap, which
 * both RuleRefusal and Restore insist on.
 */
#include "rules/PositionCapGuard.h"

#include "broker/NumberText.h"
#include "rules/GuardNumbers.h"

#include <cctype>
#include <strings.h>

namespace rules {

namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// Refusing ':' and '|' keeps both separators out of symbols, so a table that was read can be
// written and split again.
bool IsSymbol(const std::string& s) {
    if (s.empty() || s.size() > 32) return false;
    for (const char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '.' && c != '-' &&
            c != '/')
            return false;
    return true;
}

// Quantities up to a billion: fractional shares and crypto included.
constexpr double kLargestQuantity = 1e9;

} // namespace

std::optional<std::vector<broker::PositionCap>> ReadCapTable(const std::string& text) {
    std::vector<broker::PositionCap> caps;
    // Blank text is a valid empty table, but a blank row, as after the last bar of "ES:2|", has no
    // colon and fails the whole text.
    if (Trim(text).empty()) return caps;
    std::size_t at = 0;
    for (;;) {
        const std::size_t bar = text.find('|', at);
        const std::string row = text.substr(at, bar == std::string::npos ? bar : bar - at);
        const std::size_t colon = row.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        const std::string symbol = Trim(row.substr(0, colon));
        double quantity = 0;
        if (!IsSymbol(symbol) || !ReadDecimalNumber(row.substr(colon + 1), quantity) ||
            !(quantity > 0) || quantity > kLargestQuantity)
            return std::nullopt;
        // Case is ignored: "ES:2|es:3" is refused rather than kept as two caps for one symbol.
        for (const broker::PositionCap& c : caps)
            if (::strcasecmp(c.symbol.c_str(), symbol.c_str()) == 0) return std::nullopt;
        caps.push_back({::strcasecmp(symbol.c_str(), "any") == 0 ? "any" : symbol, quantity});
        if (bar == std::string::npos) return caps;
        at = bar + 1;
    }
}

std::string CapTableText(const std::vector<broker::PositionCap>& caps) {
    std::string text;
    for (const broker::PositionCap& c : caps)
        text += (text.empty() ? "" : "|") + c.symbol + ":" + DecimalText(c.quantity);
    return text;
}

std::string CapTableWords(const std::vector<broker::PositionCap>& caps) {
    std::string text;
    for (const broker::PositionCap& c : caps)
        text += (text.empty() ? "" : ", ") + c.symbol + " " + broker::QuantityText(c.quantity);
    return text;
}

// ---- the position cap -----------------------------------------------------------------------

void PositionCapGuard::AddOrderLimits(broker::OrderLimits& limits) const {
    if (!engaged) return;
    limits.positionCaps = caps;
    limits.reduceToCap = reduceToCap;
}

std::optional<std::string> PositionCapGuard::RuleRefusal(const EngageContext&) const {
    if (caps.empty()) return std::string("Enter a symbol (or \"any\") and its cap.");
    return std::nullopt;
}

void PositionCapGuard::Save(SavedValues& values) const {
    values["engaged"] = BoolText(engaged);
    // While disengaged no caps are written; Restore then finds no such key and keeps the fields
    // without a report.
    if (!engaged) return;
    values["caps"] = CapTableText(caps);
    values["reduceToCap"] = BoolText(reduceToCap);
}

void PositionCapGuard::Restore(const SavedValues& values, std::time_t,
                               std::vector<std::string>& problems) {
    SavedReader r(values, problems);
    bool savedEngaged = false;
    const bool capsOk = r.Take(
        "caps", "position caps", ReadCapTable,
        [](const auto& c) { return "\"" + CapTableText(c) + "\""; }, caps);
    r.Take("reduceToCap", "position cap option", ReadSavedBool, OnOffText, reduceToCap);
    r.Take("engaged", "position cap state", ReadSavedBool, EngagedText, savedEngaged);
    // capsOk is also true when the key is missing, hence the test for an empty table. With
    // "ES:2|es:3" saved as engaged, Take reports the table, capsOk is false and the guard starts
    // disengaged.
    engaged = savedEngaged && capsOk && !caps.empty();
    if (savedEngaged && !engaged)
        r.Report("Saved engaged position cap is not valid: left disengaged");
}

std::string PositionCapGuard::StateText() const {
    return engaged ? "Position cap: " + CapTableWords(caps) : std::string();
}

std::string PositionCapGuard::LevelText(const AmountText&) const {
    return "at most " + CapTableWords(caps) + (reduceToCap ? ", brought back to the cap" : "");
}

std::string PositionCapGuard::RestoredText(const AmountText& money) const {
    return "Restored: " + LevelText(money);
}

} // namespace rules
