/*
 * Models one brokerage account from TWS's events and works out its equity from them. A portfolio
 * row with a new quantity leads to FillSeen, and a new cash figure leads to ApplyCash; each tries
 * to cancel against what the other left waiting, in fills_ for cash still to show and in held_ for
 * moves still unexplained. Executions and commissions refine that matching, whichever side of
 * their row they come on. Value reads the result, and Advance drops by age what found no partner,
 * so it has to be called as time passes. The lock covers the position list; the other members rely
 * on use from one thread.
 */
#include "broker/AccountModel.h"

#include "broker/ContractIdentity.h"
#include "broker/NumberText.h"
#include "broker/PositionValuation.h"

#include <algorithm>
#include <cmath>

namespace broker {

namespace {

// Instruments whose price, times their multiplier, is what a unit is worth.
bool PricedByTicks(const std::string& secType) {
    // CASH is absent because DecideValuation settles currency pairs before asking here. A type not
    // listed is left to TWS's own updates.
    static const std::set<std::string> kTypes = {"STK",  "OPT",  "FOP", "FUT",    "WAR",  "IOPT",
                                                 "BOND", "FUND", "CFD", "CRYPTO", "CMDTY"};
    return kTypes.count(secType) != 0;
}

// Zero gives 0, so a quantity that is used up has a different sign from a real fill and the
// matching loops pass over it.
double Sign(double v) {
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// Whether a row's own figures agree with valuing it as quantity × price × factor: TWS's
// market value tells whether the multiplier (or a bond's percent) means what we take it to.
ValuedBy DecideValuation(const OpenPosition& p) {
    if (StyleOf(p.contract) == ValuationStyle::CashPair) return ValuedBy::CashBalance;
    if (!PricedByTicks(p.contract.secType)) return ValuedBy::TwsUpdates;
    // With no price, quantity or value there is nothing to compare, and the type alone decides for
    // ticks.
    if (p.marketPrice > 0 && p.position != 0 && p.marketValue != 0) {
        const double expected = p.position * p.marketPrice * PriceFactor(p.contract);
        // The allowance is five cents plus a ten-thousandth of the value. For 100 units at 50 with
        // factor 1, a reported 5000.40 is within about 0.55 and passes, while 5001 does not and
        // leaves the row to TWS's updates.
        if (std::fabs(expected - p.marketValue) > 0.05 + 1e-4 * std::fabs(p.marketValue))
            return ValuedBy::TwsUpdates;
    }
    return ValuedBy::Ticks;
}

// A row taken whole: a quantity that changed changed its cost, value and P/L with it. The
// latest prices, if any, value the new quantity at once, as between updates.
void TakeRow(OpenPosition& p, double position, double marketPrice, double marketValue,
             double averageCost, double unrealizedPnl, double realizedPnl, int priceMethod) {
    p.position = position;
    p.marketPrice = marketPrice;
    p.marketValue = marketValue;
    p.averageCost = averageCost;
    p.unrealizedPNL = unrealizedPnl;
    p.realizedPNL = realizedPnl;
    p.twsMarketValue = marketValue;
    p.twsUnrealizedPnl = unrealizedPnl;
    p.confirmed = true;
    // Compares the fields stored above with one another, so it must follow those assignments; run
    // earlier it would judge the previous row's figures.
    p.valuedBy = DecideValuation(p);
    p.revaluedSinceUpdate = RevaluePosition(p, priceMethod);
}

} // namespace

// A type not named here, even an unknown one, counts as Premium. The style decides both the cash
// FillSeen expects and the value counted in the equity, so the two must change together or a fill
// would make the equity jump.
ValuationStyle StyleOf(const tws::Contract& contract) {
    if (contract.secType == "FUT" || contract.secType == "CFD") return ValuationStyle::Variation;
    if (contract.secType == "CASH") return ValuationStyle::CashPair;
    return ValuationStyle::Premium;
}

double PriceFactor(const tws::Contract& contract) {
    // A decimal: CME's micro bitcoin and ether futures have 0.1.
    double multiplier = AtofC(contract.multiplier);
    // Written as a negated comparison so that NaN falls back to 1 along with zero and negatives. A
    // factor of 0 would make the position look worthless.
    if (!(multiplier > 0) || !std::isfinite(multiplier)) multiplier = 1;
    // A bond with multiplier 1 gets 0.01: a quantity of 1000 at a price of 98 is worth 980.
    return contract.secType == "BOND" ? multiplier / 100 : multiplier;
}

// Positions, rates and the last cash figure stay, to be overwritten by what arrives. While the
// flag is set, ApplyCash and ApplyPortfolioRow store what comes without matching, so differences
// from the earlier state are not taken for fills.
void AccountModel::BeginDownload() {
    downloading_ = true;
    // The download tells the whole story afresh.
    fills_.clear();
    held_.clear();
    executions_.clear();
    recentRows_.clear();
    executed_.clear();
    commissions_.clear();
}

// From here on the stored cash and rows are the baseline: the next difference in either is treated
// as a fill or a cash move.
void AccountModel::DownloadEnded() {
    downloading_ = false;
}

void AccountModel::Clear() {
    {
        std::lock_guard lock(positionsLock);
        positions.clear();
    }
    // counted_ holds addresses of list nodes that are now gone. A refilled list could have the
    // same length, so the version has to move for the next use to rebuild it.
    ++version_;
    cash_.reset();
    baseCurrencyKeys_.clear();
    rates_.clear();
    netLiquidation_.reset();
    fills_.clear();
    held_.clear();
    executions_.clear();
    recentRows_.clear();
    totalCashValue = 0;
    executed_.clear();
    commissions_.clear();
    closedRows_.clear();
}

bool AccountModel::ApplyAccountValue(const std::string& key, const std::string& value,
                                     const std::string& currency, TimePoint now) {
    if (key == "AccountCode") {
        accountCode = value;
        return true;
    }
    if (key == "DayTradesRemaining") {
        dayTradesRemaining = AtoiC(value);
        return true;
    }
    if (key == "ExchangeRate") {
        const double rate = AtofC(value);
        // BASE is a label and not a currency to convert, and a zero, negative or non-finite rate
        // would wipe out or spoil each sum it enters.
        if (currency.empty() || currency == "BASE" || !(rate > 0) || !std::isfinite(rate))
            return false;
        // A repeated rate leaves version_ alone, so the counting in counted_ stays valid.
        if (const auto it = rates_.find(currency); it == rates_.end() || it->second != rate) {
            rates_[currency] = rate;
            ++version_;
        }
        return true;
    }
    if (key != "NetLiquidation" && key != "TotalCashValue" && key != "BuyingPower" &&
        key != "UnrealizedPnL")
        return false;
    if (currency != "BASE") {
        // Until a rate of 1 has arrived BaseCurrency answers USD, so figures in another currency
        // are refused up to then.
        if (currency != BaseCurrency()) return false;
        // The base currency's figure is the account's, whichever comes last.
        if (baseCurrencyKeys_.count(key) != 0) return false;
    } else {
        // Once a BASE figure has come for a key, later ones under the currency's own name are
        // refused until Clear. Taking both could feed ApplyCash two slightly different amounts in
        // turn, each looking like a move.
        baseCurrencyKeys_.insert(key);
    }
    const double amount = AtofC(value);
    if (key == "NetLiquidation") {
        netLiquidation_ = amount;
        netLiquidationReported_ = true;
    } else if (key == "TotalCashValue")
        ApplyCash(amount, now);
    else if (key == "BuyingPower")
        buyingPower = amount;
    else
        unrealizedPnl = amount;
    return true;
}

void AccountModel::ApplyCash(double value, TimePoint now) {
    totalCashValue = value;
    // The first figure, or one during a download, has nothing to be compared with and becomes the
    // baseline.
    if (!cash_ || downloading_) {
        cash_ = value;
        return;
    }
    const double move = value - *cash_;
    cash_ = value;
    // Less than half a cent is rounding. cash_ already has the new value, so nothing is lost by
    // stopping here.
    if (std::fabs(move) < 0.005) return;
    // TWS's cash now shows fills in flight: the oldest first, as TWS books them.
    double sum = 0;
    double commissions = 0;
    // One update may cover several fills, so growing runs from the oldest are tried. With fills of
    // -1000 and -500 and a move of -1500, the first sum misses by 500, the second fits, and both
    // fills go.
    for (std::size_t k = 0; k < fills_.size(); ++k) {
        sum += InBase(fills_[k].cash);
        commissions += fills_[k].commission;
        if (Matches(sum, move, commissions)) {
            fills_.erase(fills_.begin(), fills_.begin() + static_cast<long>(k) + 1);
            return;
        }
    }
    // No run from the oldest fits, so a single fill booked out of turn is looked for. With the
    // same two fills, a move of -500 removes the second and leaves the first waiting.
    for (std::size_t k = 0; k < fills_.size(); ++k) {
        if (Matches(InBase(fills_[k].cash), move, fills_[k].commission)) {
            fills_.erase(fills_.begin() + static_cast<long>(k));
            return;
        }
    }
    // The cash of a fill whose row is still to come, or money that moved on its own.
    held_.push_back({move, now});
}

AccountModel::RowResult AccountModel::ApplyPortfolioRow(const tws::Contract& contract,
                                                        double position, double marketPrice,
                                                        double marketValue, double averageCost,
                                                        double unrealizedPnl, double realizedPnl,
                                                        const std::string& account, TimePoint now,
                                                        int priceMethod) {
    RowResult result;
    // Held to the end, through FillSeen as well, so that readers of the list see the row wholly
    // applied or not at all.
    std::lock_guard lock(positionsLock);
    auto it = std::find_if(positions.begin(), positions.end(), [&](const OpenPosition& p) {
        return p.accountName == account && SameContract(p.contract, contract);
    });
    const std::string key = account + '\x1f' + ContractKey(contract);
    if (it != positions.end()) {
        // A copy, because the node is about to be overwritten or erased and FillSeen needs the
        // figures from before.
        const OpenPosition before = *it;
        if (position == 0) {
            result.effect = RowEffect::Removed;
            result.oldTickerId = it->tickerId;
            closedRows_[key] = {before.position, before.averageCost, before.realizedPNL, now};
            positions.erase(it);
            ++version_;
            // Stands in for the closed position, with no quantity and no cost. Closing 100 bought
            // at 50, with realized P/L up by 200, then gives a basis change of -5000 and expected
            // cash of 5200.
            OpenPosition after = before;
            after.position = 0;
            after.averageCost = 0;
            after.realizedPNL = realizedPnl;
            if (!downloading_) FillSeen(before, after, -before.position, now);
            return result;
        }
        OpenPosition& p = *it;
        // The node and its contract stay the same, so the cached style and rate still hold and
        // version_ need not move.
        TakeRow(p, position, marketPrice, marketValue, averageCost, unrealizedPnl, realizedPnl,
                priceMethod);
        result.effect = RowEffect::Changed;
        // With the quantity unchanged the row brings new prices or costs, not a fill.
        if (!downloading_ && !SameQuantity(before.position, position))
            FillSeen(before, p, position - before.position, now);
        return result;
    }
    // A zero row for a position not in the list closes nothing, and a row without an account
    // cannot be assigned; both are reported as Ignored.
    if (position == 0 || account.empty()) return result;
    // The very row the position had before it went flat: TWS repeating itself, not a new
    // position. A real one has another cost, and the close's realized P/L with it.
    if (const auto closed = closedRows_.find(key); closed != closedRows_.end()) {
        const ClosedRow& c = closed->second;
        const bool same = SameQuantity(c.position, position) &&
                          std::fabs(c.averageCost - averageCost) <=
                              1e-9 * std::max(1.0, std::fabs(averageCost)) &&
                          std::fabs(c.realizedPnl - realizedPnl) < 0.005;
        if (same && now - c.since < kStaleRowWindow) {
            result.effect = RowEffect::Stale;
            return result;
        }
        // The row differs from the remembered one or came after the window, so it is a real
        // opening and the memory has served.
        closedRows_.erase(closed);
    }
    OpenPosition p;
    p.contract = contract;
    p.accountName = account;
    ++version_;
    TakeRow(p, position, marketPrice, marketValue, averageCost, unrealizedPnl, realizedPnl,
            priceMethod);
    positions.push_back(p);
    result.effect = RowEffect::Added;
    if (!downloading_) {
        // Opened from flat: nothing realized by this fill, whatever the day realized before.
        OpenPosition before;
        before.contract = contract;
        before.realizedPNL = realizedPnl;
        FillSeen(before, p, position, now);
    }
    return result;
}

void AccountModel::FillSeen(const OpenPosition& before, const OpenPosition& after, double change,
                            TimePoint now) {
    const tws::Contract& c = after.contract;
    // A contract without a currency is booked in the base currency, so its cash can still be
    // matched.
    const std::string currency = c.currency.empty() ? BaseCurrency() : c.currency;
    // The average cost is used without PriceFactor, as the cost of one unit of quantity with any
    // multiplier already in it.
    const double basisChange =
        after.position * after.averageCost - before.position * before.averageCost;
    const double realized = after.realizedPNL - before.realizedPNL;
    {
        // Nobody takes them while no guard counts fills: the oldest go.
        if (seenFills_.size() >= 1000) seenFills_.erase(seenFills_.begin());
        // Without a rate the fill is still recorded, with a realized P/L of 0.
        const std::optional<double> rate = Rate(currency);
        seenFills_.push_back({after.accountName, c, before.position, after.position,
                              rate && std::isfinite(realized) ? realized * *rate : 0.0});
    }
    FillInFlight fill;
    fill.account = after.accountName;
    fill.contract = c;
    // Starts as the whole change and shrinks towards 0 as executions account for it; its sign
    // tells buys from sells.
    fill.unexecuted = change;
    fill.since = now;
    fill.what = QuantityText(change) + " " + c.symbol;
    switch (StyleOf(c)) {
    case ValuationStyle::Premium:
        // Selling 40 of 100 held at 50, with realized P/L up by 80, changes the basis by -2000, so
        // 2080 of cash is expected. A purchase has a positive basis change and gives negative
        // cash.
        fill.cash[currency] = -basisChange + realized;
        break;
    case ValuationStyle::Variation:
        // Opening or adding to a margined position pays no price, so cash moves by the realized
        // P/L alone.
        fill.cash[currency] = realized;
        break;
    case ValuationStyle::CashPair:
        fill.cash[currency] = -basisChange + realized;
        // Both legs are booked: buying 10000 EUR.USD at 1.10 expects -11000 USD and +10000 EUR.
        // Adding instead of assigning keeps the first leg should both names be equal.
        fill.cash[c.symbol] += change;
        break;
    }
    // Legs under half a cent are dropped. Opening a future can leave the map empty, which means
    // there is no cash to wait for.
    for (auto it = fill.cash.begin(); it != fill.cash.end();)
        it = std::fabs(it->second) < 0.005 ? fill.cash.erase(it) : std::next(it);

    // Executions of ours that came before their row.
    for (auto it = executions_.begin(); it != executions_.end();) {
        if (it->account != fill.account || !SameContract(it->contract, c) ||
            Sign(it->quantity) != Sign(fill.unexecuted)) {
            ++it;
            continue;
        }
        fill.executed = true;
        // The smaller of the two sizes, with the fill's sign. An execution of 100 against a row
        // change of 60 gives 60 and keeps 40 for the next row.
        const double taken =
            Sign(change) * std::min(std::fabs(it->quantity), std::fabs(fill.unexecuted));
        fill.unexecuted -= taken;
        it->quantity -= taken;
        it = SameQuantity(it->quantity, 0) ? executions_.erase(it) : std::next(it);
    }
    // Nothing will show in the cash, so the fill skips fills_. It is still kept for a while if
    // executions are due, or they would wait in executions_ for a row that has already come.
    if (fill.cash.empty()) {
        if (!SameQuantity(fill.unexecuted, 0)) recentRows_.push_back(fill);
        return;
    }
    // Its commission, reported before the row came.
    for (auto it = commissions_.begin(); it != commissions_.end();) {
        if (it->account != fill.account || !SameContract(it->contract, c)) {
            ++it;
            continue;
        }
        // A fill made of several executions can have several reports, so their amounts add up. The
        // sum widens the tolerance in Matches and is not itself taken from the expected cash.
        fill.commission += it->amount;
        it = commissions_.erase(it);
    }

    // TWS's cash may have shown it already.
    const double total = InBase(fill.cash);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (Matches(total, it->amount, fill.commission)) {
            held_.erase(it);
            if (!SameQuantity(fill.unexecuted, 0)) recentRows_.push_back(fill);
            return;
        }
    }
    // The cash of one fill may have come in parts: held moves of -1000 and -500 together explain a
    // fill of -1500. All held moves are tried as one sum, and a single one was already tested
    // above.
    double heldSum = 0;
    for (const HeldMove& m : held_)
        heldSum += m.amount;
    if (held_.size() > 1 && Matches(total, heldSum, fill.commission)) {
        held_.clear();
        if (!SameQuantity(fill.unexecuted, 0)) recentRows_.push_back(fill);
        return;
    }
    // No cash move explains it yet, so Value counts its cash until ApplyCash finds the match or
    // Advance gives up.
    fills_.push_back(fill);
}

void AccountModel::ApplyExecution(const tws::Contract& contract, const tws::Execution& execution,
                                  TimePoint now) {
    // Quantities are signed from here on, as in the rows: SLD is negative and another side counts
    // as bought.
    const double shares =
        execution.side == "SLD" ? -ToQuantity(execution.shares) : ToQuantity(execution.shares);
    if (shares == 0) return;
    // ApplyCommission gets an id and no contract, so without this entry it could not tell whose
    // fill a commission belongs to.
    if (!execution.execId.empty())
        executed_[execution.execId] = {execution.acctNumber, contract, now};
    double left = shares;
    // Its row came first.
    const auto take = [&](FillInFlight& f) {
        if (f.account != execution.acctNumber || !SameContract(f.contract, contract) ||
            Sign(f.unexecuted) != Sign(left))
            return;
        const double taken = Sign(left) * std::min(std::fabs(f.unexecuted), std::fabs(left));
        f.unexecuted -= taken;
        left -= taken;
        f.executed = true;
    };
    // Fills still waiting for cash come before settled ones. An execution of 100 can use up rows
    // of 60 and 40 in turn, since left carries over between them.
    for (FillInFlight& f : fills_)
        if (!SameQuantity(left, 0)) take(f);
    for (auto it = recentRows_.begin(); it != recentRows_.end() && !SameQuantity(left, 0);) {
        take(*it);
        it = SameQuantity(it->unexecuted, 0) ? recentRows_.erase(it) : std::next(it);
    }
    // What no row has accounted for waits for FillSeen. Until then Settled is false and Advance
    // holds cash moves for longer.
    if (!SameQuantity(left, 0)) executions_.push_back({execution.acctNumber, contract, left, now});
}

void AccountModel::ApplyCommission(const tws::CommissionReport& report) {
    const auto it = executed_.find(report.execId);
    if (it == executed_.end()) return;
    const Executed e = it->second;
    // The id is used up, so a second report of the same execution finds nothing and is not added
    // twice.
    executed_.erase(it);
    const std::optional<double> rate = Rate(report.currency);
    // A commission that cannot be converted, or is not a positive finite amount, is dropped, as it
    // could not widen the tolerance sensibly.
    if (!rate || !(report.commission > 0) || !std::isfinite(report.commission)) return;
    for (FillInFlight& f : fills_) {
        if (f.account != e.account || !SameContract(f.contract, e.contract)) continue;
        f.commission += report.commission * *rate;
        return;
    }
    // Keeps the time of the execution, not of the report, so that both expire by the same clock.
    commissions_.push_back({e.account, e.contract, report.commission * *rate, e.since});
}

void AccountModel::Advance(TimePoint now) {
    for (auto it = closedRows_.begin(); it != closedRows_.end();)
        it = now - it->second.since >= kStaleRowWindow ? closedRows_.erase(it) : std::next(it);
    for (auto it = executed_.begin(); it != executed_.end();)
        it = now - it->second.since >= kExecutionWait ? executed_.erase(it) : std::next(it);
    commissions_.erase(
        std::remove_if(commissions_.begin(), commissions_.end(),
                       [&](const Commission& c) { return now - c.since >= kExecutionWait; }),
        commissions_.end());
    // Has to run before the grace below is chosen: an expired execution still in the list would
    // keep cash moves held for the longer time.
    executions_.erase(
        std::remove_if(executions_.begin(), executions_.end(),
                       [&](const Execution& e) { return now - e.since >= kExecutionWait; }),
        executions_.end());
    recentRows_.erase(
        std::remove_if(recentRows_.begin(), recentRows_.end(),
                       [&](const FillInFlight& f) { return now - f.since >= kExecutionWait; }),
        recentRows_.end());
    // While an execution of ours waits for its row, a move of the cash is likely its.
    const auto grace = executions_.empty()
                           ? std::chrono::duration_cast<Clock::duration>(kCashMoveGrace)
                           : std::chrono::duration_cast<Clock::duration>(kExecutionWait);
    // Dropping a held move is what makes it count, because Value subtracts what is held. A deposit
    // of 1000 thus enters the equity after the grace and not at once.
    held_.erase(std::remove_if(held_.begin(), held_.end(),
                               [&](const HeldMove& m) { return now - m.since >= grace; }),
                held_.end());
    for (auto it = fills_.begin(); it != fills_.end();) {
        // An execution proves that the fill is real, so its cash is counted for 300 seconds
        // instead of 60.
        const auto wait = it->executed ? kExecutedFillCashWait : kFillCashWait;
        if (now - it->since < wait) {
            ++it;
            continue;
        }
        if (note)
            note("TWS's cash has not shown the fill of " + it->what + " after " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                 " s: TWS's own figure counts alone");
        // The fill's cash leaves the equity here, after the note has read its text and while the
        // iterator is still valid.
        it = fills_.erase(it);
    }
}

std::string AccountModel::BaseCurrency() const {
    // Without rates (an account in one currency, as some TWS versions report it) the figures
    // come in BASE and USD.
    std::string found;
    for (const auto& [currency, rate] : rates_) {
        if (rate != 1.0) continue;
        // Several currencies may be rated at exactly 1. USD wins, and otherwise the first by name,
        // since the map is sorted; the answer does not depend on the order of arrival.
        if (currency == "USD") return currency;
        if (found.empty()) found = currency;
    }
    return found.empty() ? std::string("USD") : found;
}

// A reported rate comes first, and the base currency counts as 1 even before it is rated. The
// empty result keeps an unknown rate apart from a number, so callers must choose what to leave
// out.
std::optional<double> AccountModel::Rate(const std::string& currency) const {
    const auto it = rates_.find(currency);
    if (it != rates_.end()) return it->second;
    if (currency.empty() || currency == "BASE" || currency == BaseCurrency()) return 1.0;
    return std::nullopt;
}

double AccountModel::InBase(const std::map<std::string, double>& cash) const {
    double total = 0;
    for (const auto& [currency, amount] : cash) {
        // A fill into a currency TWS has not rated yet (it rates one only once the account
        // holds some) counts not at all rather than by its other leg alone.
        const std::optional<double> rate = Rate(currency);
        if (!rate) return 0;
        total += amount * *rate;
    }
    return total;
}

// The tolerance grows with the expected amount, so the order of the arguments matters. For an
// expected -10000 it is 50.02 plus the commission: a move of -10040 fits, and -10060 needs a
// commission of about 10 or more.
bool AccountModel::Matches(double expected, double actual, double commission) {
    // TWS's cash is in cents, and a commission booked apart from the average cost shows as
    // a small difference.
    return std::fabs(expected - actual) <= 0.02 + 0.005 * std::fabs(expected) + commission;
}

// recentRows_ and commissions_ are left out because Value reads neither; what waits there no
// longer changes the equity.
bool AccountModel::Settled() const {
    return fills_.empty() && held_.empty() && executions_.empty();
}

// Has to follow the same rules as the loop in Value, or the positions shown would not add up to
// the equity.
double AccountModel::CountedValue(const OpenPosition& p) const {
    if (p.position == 0) return 0;
    const std::optional<double> rate = Rate(p.contract.currency);
    if (!rate) return 0;
    switch (StyleOf(p.contract)) {
    case ValuationStyle::Premium:
        return p.marketValue * *rate;
    case ValuationStyle::Variation:
        return p.unrealizedPNL * *rate;
    case ValuationStyle::CashPair:
        return 0;
    }
    return 0;
}

const std::vector<AccountModel::Counted>& AccountModel::CountedPositions(bool nodeByNode) const {
    // Callers hold positionsLock.
    bool valid = countedVersion_ == version_ && counted_.size() == positions.size();
    // Version and length miss a swap in which other code removes one position and adds another, so
    // the addresses are compared in order.
    if (valid && nodeByNode) {
        auto c = counted_.begin();
        for (const OpenPosition& p : positions)
            if ((c++)->position != &p) {
                valid = false;
                break;
            }
    }
    if (valid) return counted_;
    counted_.clear();
    anyMissing_ = false;
    for (const OpenPosition& p : positions) {
        Counted c;
        // List nodes keep their address while others come and go, so the pointer holds until this
        // very position is removed.
        c.position = &p;
        c.style = StyleOf(p.contract);
        c.rate = Rate(p.contract.currency);
        c.currencyMissing = !c.rate;
        // A pair holds balances in two currencies, so a rate for the contract's currency alone is
        // not enough.
        c.symbolMissing = c.style == ValuationStyle::CashPair && !Rate(p.contract.symbol);
        anyMissing_ = anyMissing_ || c.currencyMissing || c.symbolMissing;
        counted_.push_back(c);
    }
    countedVersion_ = version_;
    return counted_;
}

void AccountModel::AddMissing(std::vector<std::string>& missing, bool nodeByNode) const {
    const auto add = [&](const std::string& currency) {
        if (std::find(missing.begin(), missing.end(), currency) == missing.end())
            missing.push_back(currency);
    };
    // Value calls this with the lock already held, which works because the mutex is recursive.
    std::lock_guard lock(positionsLock);
    const std::vector<Counted>& counted = CountedPositions(nodeByNode);
    // Read after CountedPositions, which refreshes the flag when it rebuilds. Usually nothing is
    // missing and the walk is spared.
    if (!anyMissing_) return;
    for (const Counted& c : counted) {
        if (c.position->position == 0) continue;
        if (c.currencyMissing) add(c.position->contract.currency);
        if (c.symbolMissing) add(c.position->contract.symbol);
    }
}

std::vector<std::string> AccountModel::MissingRates() const {
    std::vector<std::string> missing;
    AddMissing(missing, false);
    // A fill can name a currency that no open position has, such as that of a position just
    // closed.
    for (const FillInFlight& f : fills_)
        for (const auto& [currency, amount] : f.cash)
            if (!Rate(currency) &&
                std::find(missing.begin(), missing.end(), currency) == missing.end())
                missing.push_back(currency);
    return missing;
}

Valuation AccountModel::Value() const {
    Valuation v;
    v.currency = BaseCurrency();
    v.cash = cash_.value_or(0);
    const auto missing = [&](const std::string& currency) {
        if (Rate(currency)) return;
        if (std::find(v.missingRates.begin(), v.missingRates.end(), currency) ==
            v.missingRates.end())
            v.missingRates.push_back(currency);
    };
    double positionsValue = 0;
    {
        std::lock_guard lock(positionsLock);
        // As CountedValue has it, in the list's order: the same sum to the last bit. The walk
        // checks node by node that the counting still fits the list; where it does not, it is
        // worked out afresh and the sum begun again.
        const auto sum = [&](double& total) {
            // Reset here because the sum may be run a second time after a partial first pass.
            total = 0;
            auto c = CountedPositions(false).begin();
            for (const OpenPosition& p : positions) {
                // CountedPositions returns as many entries as the list has, so c cannot run past
                // its end; what can differ is which node stands in a place.
                if (c->position != &p) return false;
                const Counted& counted = *c++;
                if (p.position == 0 || !counted.rate) continue;
                switch (counted.style) {
                case ValuationStyle::Premium:
                    total += p.marketValue * *counted.rate;
                    break;
                case ValuationStyle::Variation:
                    total += p.unrealizedPNL * *counted.rate;
                    break;
                case ValuationStyle::CashPair:
                    break;
                }
            }
            return true;
        };
        if (!sum(positionsValue)) {
            // No match with version_ is expected at this value, so the next call rebuilds the
            // counting from the list as it stands and the second pass fits.
            countedVersion_ = ~0ul;
            sum(positionsValue);
        }
        AddMissing(v.missingRates, false);
    }
    for (const FillInFlight& f : fills_) {
        for (const auto& [currency, amount] : f.cash)
            missing(currency);
        v.cashInFlight += InBase(f.cash);
    }
    for (const HeldMove& m : held_)
        v.cashHeld += m.amount;
    // Buying 10 at 100 with 10000 in cash keeps the equity at 10000 throughout. If the row comes
    // first it is 10000 - 1000 in flight + 1000 of stock; if the cash comes first it is 9000 with
    // -1000 held, and subtracting that restores 10000; once both are in, it is 9000 + 1000.
    v.equity = v.cash + v.cashInFlight - v.cashHeld + positionsValue;
    return v;
}

} // namespace broker
