/*
 * Keeps instruments with their quotes and accounts with their cash and holdings in memory, and
 * works out from them the figures and portfolio rows that TWS would report. Trades and setters
 * change that state; the reports are computed anew at each call, so a new quote shows in the next
 * one without any refresh. An instrument has to be added before it is quoted, held or traded,
 * because the lookup throws for an unknown conId. Under an adviser login the master's figures are
 * gathered from its own account and the sub-accounts. No function here takes a lock, so callers on
 * several threads must serialize their calls.
 */
#include "sim/Book.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

namespace sim {

namespace {

// Sums of fractional quantities rarely come back to exactly 0: 0.1 + 0.2 - 0.3 leaves about
// 5.6e-17, which has to count as a closed position.
bool isZero(double v) {
    return std::fabs(v) < 1e-9;
}

// A small negative such as -0.004 rounds to -0.0; returning plain 0.0 keeps money() from writing
// "-0.00".
double cents(double v) {
    const double r = std::round(v * 100.0) / 100.0;
    return isZero(r) ? 0.0 : r;
}

// Money as TWS writes account values: two decimals, '.' whatever the locale.
std::string money(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, cents(v), std::chars_format::fixed, 2);
    (void)ec; // 64 bytes hold any money amount with two decimals
    return std::string(buf, end);
}

std::string rateText(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    (void)ec;
    return std::string(buf, end);
}

// Brings both spellings to one letter so that "CALL" and "C" compare equal; any other text is
// returned as it is and matches only itself.
std::string normalizedRight(const std::string& right) {
    if (right == "C" || right == "CALL") return "C";
    if (right == "P" || right == "PUT") return "P";
    return right;
}

// Whether `exchange` is one the instrument can be routed to: TWS refuses any other. Details
// that list none (a test's bare instrument) have their own exchange alone.
bool listsExchange(const tws::ContractDetails& d, const std::string& exchange) {
    std::size_t start = 0;
    const std::string& list = d.validExchanges;
    if (list.empty()) return !exchange.empty() && exchange == d.summary.exchange;
    // Compares whole entries: in "SMART,NYSE" it tests "SMART", then "NYSE" from position 6, so
    // "NY" does not match. An empty entry would match an empty exchange, which is why the callers
    // test for an empty one first.
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::size_t end = comma == std::string::npos ? list.size() : comma;
        if (list.compare(start, end - start, exchange) == 0) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

// Whether `exchange` is where the instrument is listed: its primary exchange, or for one
// without (a future, a currency pair) the exchange it trades on. SMART lists nothing.
bool isListing(const tws::ContractDetails& d, const std::string& exchange) {
    if (exchange == "SMART") return false;
    if (!d.summary.primaryExchange.empty()) return exchange == d.summary.primaryExchange;
    return exchange == d.summary.exchange;
}

// A multiplier that is missing, unreadable, zero or negative counts as 1, so a value computed with
// it is price times quantity and does not vanish or change sign.
double parseMultiplier(const std::string& text) {
    double v = 0;
    if (text.empty() || !tws::parseDouble(text, v) || v <= 0) return 1.0;
    return v;
}

} // namespace

Book::Book() {
    // Each rate is the worth of one unit in USD, the base currency: 100 EUR count as 108 in the
    // totals.
    rates_ = {{"USD", 1.0},  {"EUR", 1.08}, {"GBP", 1.27},
              {"CHF", 1.13}, {"CAD", 0.73}, {"JPY", 0.0067}};
    setSingleAccount("DU1234567");
}

// ---- instruments ---------------------------------------------------------------------------

void Book::addInstrument(const tws::ContractDetails& details, const Quote& quote) {
    // match() reads a conId of 0 as "not given", so an instrument stored under 0 could not be
    // asked for by its id.
    if (details.summary.conId == 0) throw std::invalid_argument("an instrument needs a conId");
    Instrument ins{details, quote};
    // The multiplier is held in two places. The one in the details wins, the contract's fills in
    // when that is empty, and the result is copied back so that both agree.
    if (ins.details.multiplier.empty()) ins.details.multiplier = ins.details.summary.multiplier;
    ins.details.summary.multiplier = ins.details.multiplier;
    // Adding a conId a second time replaces both its details and its quote.
    instruments_[details.summary.conId] = std::move(ins);
}

bool Book::hasInstrument(int conId) const {
    return instruments_.count(conId) != 0;
}

std::vector<int> Book::instrumentIds() const {
    std::vector<int> ids;
    for (const auto& [id, ins] : instruments_)
        ids.push_back(id);
    return ids;
}

const Book::Instrument& Book::instrument(int conId) const {
    const auto it = instruments_.find(conId);
    if (it == instruments_.end())
        throw std::out_of_range("no instrument with conId " + std::to_string(conId));
    return it->second;
}

const tws::ContractDetails& Book::details(int conId) const {
    return instrument(conId).details;
}

const Quote& Book::quote(int conId) const {
    return instrument(conId).quote;
}

void Book::setQuote(int conId, const Quote& quote) {
    (void)instrument(conId);
    // The lookup above throws for an unknown conId; without it, operator[] would quietly create an
    // instrument with no details.
    instruments_[conId].quote = quote;
}

std::vector<int> Book::match(const tws::Contract& r) const {
    // A conId settles the instrument by itself. Symbol, type and exchanges can still rule it out
    // when they contradict it, but the remaining fields, such as expiry and strike, are not
    // compared.
    if (r.conId != 0) {
        const auto it = instruments_.find(r.conId);
        if (it == instruments_.end()) return {};
        const auto& d = it->second.details;
        const auto& c = d.summary;
        if ((!r.symbol.empty() && r.symbol != c.symbol) ||
            (!r.secType.empty() && r.secType != c.secType))
            return {};
        if (!r.exchange.empty() && !listsExchange(d, r.exchange)) return {};
        if (!r.primaryExchange.empty() && !isListing(d, r.primaryExchange)) return {};
        return {r.conId};
    }
    // A request naming neither symbol is answered with nothing; otherwise an empty one would pass
    // every filter below and return all instruments.
    if (r.symbol.empty() && r.localSymbol.empty()) return {};
    std::vector<int> out;
    for (const auto& [id, ins] : instruments_) {
        const auto& d = ins.details;
        const auto& c = d.summary;
        if (!r.symbol.empty() && r.symbol != c.symbol) continue;
        if (!r.secType.empty() && r.secType != c.secType) continue;
        if (!r.localSymbol.empty() && r.localSymbol != c.localSymbol) continue;
        if (!r.currency.empty() && r.currency != c.currency) continue;
        // The expiry is matched as a prefix, so a month finds its days: "202506" matches
        // "20250620".
        if (!r.expiry.empty() && c.expiry.rfind(r.expiry, 0) != 0) continue;
        // Both 0 and UNSET_DOUBLE mean that no strike was asked for.
        if (r.strike != 0 && r.strike != tws::UNSET_DOUBLE && std::fabs(r.strike - c.strike) > 1e-9)
            continue;
        if (!r.right.empty() && r.right != "?" &&
            normalizedRight(r.right) != normalizedRight(c.right))
            continue;
        // Compared as numbers, so "100" equals "100.0", and an instrument without a multiplier
        // matches a request for "1".
        if (!r.multiplier.empty() && parseMultiplier(r.multiplier) != parseMultiplier(d.multiplier))
            continue;
        if (!r.tradingClass.empty() && r.tradingClass != c.tradingClass) continue;
        if (!r.exchange.empty() && !listsExchange(d, r.exchange)) continue;
        if (!r.primaryExchange.empty() && !isListing(d, r.primaryExchange)) continue;
        out.push_back(id);
    }
    return out;
}

double Book::markPrice(int conId) const {
    const Quote& q = quote(conId);
    // The first usable price wins: last, then the middle of bid and ask, then close. With no last,
    // a bid of 10.00 and an ask of 10.20 give 10.10; with only one side quoted, the close is used.
    if (q.last > 0) return q.last;
    if (q.bid > 0 && q.ask > 0) return (q.bid + q.ask) / 2;
    if (q.close > 0) return q.close;
    return 0;
}

double Book::tradePrice(int conId) const {
    return markPrice(conId);
}

tws::Contract Book::contract(int conId) const {
    return details(conId).summary;
}

double Book::multiplier(int conId) const {
    return parseMultiplier(details(conId).multiplier);
}

std::string Book::exchangeFor(int conId, const std::string& requested) const {
    const auto& d = details(conId);
    // An exchange the instrument does not list is replaced by the instrument's own rather than
    // reported; routable() is the call that tells the two cases apart.
    return !requested.empty() && listsExchange(d, requested) ? requested : d.summary.exchange;
}

bool Book::routable(int conId, const std::string& exchange) const {
    return !exchange.empty() && listsExchange(details(conId), exchange);
}

std::vector<std::string> Book::validExchanges(int conId) const {
    std::vector<std::string> out;
    const std::string& list = details(conId).validExchanges;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        // Empty entries are skipped, so "A,,B" gives two names. A list that yields none falls back
        // to the instrument's own exchange, so the result has at least one element.
        if (comma > start) out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    if (out.empty()) out.push_back(details(conId).summary.exchange);
    return out;
}

// ---- accounts ------------------------------------------------------------------------------

void Book::setSingleAccount(const std::string& account) {
    fa_ = false;
    main_ = account;
    subs_.clear();
    groups_.clear();
    // Creates the account if it is new; one already known keeps its cash and holdings. Accounts of
    // an earlier login also stay stored, but hasAccount() no longer admits them.
    accounts_[account];
}

void Book::setFaLogin(const std::string& master, const std::vector<std::string>& subAccounts) {
    fa_ = true;
    main_ = master;
    subs_ = subAccounts;
    accounts_[master];
    for (const auto& s : subs_)
        accounts_[s];
    // The group "All" holds the sub-accounts without the master. Groups set earlier under other
    // names are kept.
    groups_["All"] = subs_;
}

std::vector<std::string> Book::managedAccounts() const {
    // The main account comes first, followed by the sub-accounts in the order they were given.
    std::vector<std::string> list{main_};
    list.insert(list.end(), subs_.begin(), subs_.end());
    return list;
}

bool Book::hasAccount(const std::string& account) const {
    if (account.empty()) return false;
    if (account == main_) return true;
    return std::find(subs_.begin(), subs_.end(), account) != subs_.end();
}

void Book::setFaGroup(const std::string& name, const std::vector<std::string>& accounts) {
    groups_[name] = accounts;
}

std::optional<std::vector<std::string>> Book::faGroup(const std::string& name) const {
    for (const auto& [group, accounts] : groups_) {
        // Names match whatever their case, so "all" finds "All". The lengths must be equal first,
        // since std::equal reads as many characters of name as group has.
        if (group.size() != name.size()) continue;
        if (std::equal(group.begin(), group.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return accounts;
    }
    return std::nullopt;
}

void Book::setCash(const std::string& account, const std::string& currency, double amount) {
    // Sets the balance rather than adding to it, and creates the account if needed, without making
    // it part of the login.
    accounts_[account].cash[currency] = amount;
}

double Book::cash(const std::string& account, const std::string& currency) const {
    const auto a = accounts_.find(account);
    if (a == accounts_.end()) return 0;
    const auto c = a->second.cash.find(currency);
    return c == a->second.cash.end() ? 0 : c->second;
}

void Book::setHolding(const std::string& account, int conId, tws::Decimal quantity,
                      double averageCost) {
    auto& holdings = accounts_[account].holdings;
    // A quantity of zero means no holding, so the entry is removed instead of being kept empty.
    if (isZero(quantity)) {
        holdings.erase(conId);
        return;
    }
    // An existing holding keeps its realizedPnl, as only the three fields below are overwritten.
    // The average cost is per contract with the multiplier included: an option bought at 2.50 with
    // multiplier 100 costs 250.
    Holding& h = holdings[conId];
    h.contract = contract(conId);
    h.quantity = quantity;
    h.averageCost = averageCost;
}

std::optional<Holding> Book::holding(const std::string& account, int conId) const {
    const auto a = accounts_.find(account);
    if (a == accounts_.end()) return std::nullopt;
    const auto h = a->second.holdings.find(conId);
    if (h == a->second.holdings.end()) return std::nullopt;
    return h->second;
}

std::vector<std::string> Book::members(const std::string& account) const {
    // The master stands for itself and all its sub-accounts; any other account stands for itself
    // alone.
    if (fa_ && account == main_) return managedAccounts();
    return {account};
}

std::vector<Holding> Book::holdings(const std::string& account) const {
    std::map<int, Holding> merged;
    for (const auto& member : members(account)) {
        const auto a = accounts_.find(member);
        if (a == accounts_.end()) continue;
        for (const auto& [id, h] : a->second.holdings) {
            // The first account holding an instrument supplies the whole entry, and later ones are
            // added to it.
            auto [it, fresh] = merged.try_emplace(id, h);
            if (fresh) continue;
            Holding& m = it->second;
            // The average is weighted by quantity: 10 at 95 and 30 at 99 make 3920 over 40, so 98.
            // It has to be taken before the quantity is changed below.
            const double cost = m.quantity * m.averageCost + h.quantity * h.averageCost;
            m.quantity += h.quantity;
            m.realizedPnl += h.realizedPnl;
            m.averageCost = isZero(m.quantity) ? 0 : cost / m.quantity;
        }
    }
    // Accounts that are long 10 and short 10 cancel out, and the master then shows no holding. The
    // map makes the result ascend by conId.
    std::vector<Holding> out;
    for (auto& [id, h] : merged)
        if (!isZero(h.quantity)) out.push_back(h);
    return out;
}

std::optional<Holding> Book::shownHolding(const std::string& account, int conId) const {
    // Goes through the merged list, so the master sees the sum over its accounts, where holding()
    // reads only what is booked on the account itself.
    for (const auto& h : holdings(account))
        if (h.contract.conId == conId) return h;
    return std::nullopt;
}

double Book::commission(int conId, tws::Decimal quantity) const {
    const std::string& secType = details(conId).summary.secType;
    // The sign is dropped, so selling costs as much as buying. 100 shares come to 0.50 and pay the
    // minimum of 1.00, 1000 shares pay 5.00, and 2 futures pay 4.50.
    const double q = std::fabs(quantity);
    if (secType == "STK") return std::max(1.0, 0.005 * q);
    if (secType == "OPT") return std::max(1.0, 0.65 * q);
    if (secType == "FUT") return 2.25 * q;
    return 2.0;
}

// The quantity is signed, positive to buy and negative to sell, and must not be zero: the average
// cost of a new holding is divided by it. Returns the commission, already taken from the cash.
double Book::trade(const std::string& account, int conId, tws::Decimal quantity, double price) {
    const auto& d = details(conId);
    const double cost = price * multiplier(conId);
    auto& acc = accounts_[account];
    Holding& h = acc.holdings[conId];
    h.contract = contract(conId);
    const double before = h.quantity;
    double realized = 0;
    // Opening or adding to the same side only moves the average: 10 at 95 and 10 more at 105 give
    // 100, with nothing realized.
    if (isZero(before) || (before > 0) == (quantity > 0)) {
        const double n = std::fabs(before) + std::fabs(quantity);
        h.averageCost = (std::fabs(before) * h.averageCost + std::fabs(quantity) * cost) / n;
    } else {
        // Only the part that closes the old position realizes a gain. Long 10 at 95, selling 15 at
        // 100 closes 10 and realizes 50.
        const double closing = std::min(std::fabs(quantity), std::fabs(before));
        // For a short position a lower price is the gain, hence the sign: short 10 at 100, bought
        // back at 90, realizes 100.
        realized = closing * (cost - h.averageCost) * (before > 0 ? 1 : -1);
        // What goes past zero is a new position opened at this price: the 5 left short in that
        // sale cost 100 each. A partial close leaves the average as it was.
        if (std::fabs(quantity) > std::fabs(before)) h.averageCost = cost;
    }
    h.quantity = before + quantity;
    h.realizedPnl += realized;

    const std::string currency = d.summary.currency.empty() ? "USD" : d.summary.currency;
    // A future settles its gains in cash; other instruments are paid for in full.
    if (d.summary.secType == "FUT")
        acc.cash[currency] += realized;
    else
        acc.cash[currency] -= quantity * cost;
    const double fee = commission(conId, quantity);
    // The fee is taken in USD whatever the instrument's currency, and enters neither the average
    // cost nor the realized gain.
    acc.cash["USD"] -= fee;
    // Has to come last, because h refers to the entry erased here. The realized gain goes with the
    // entry, while the cash keeps its effect.
    if (isZero(h.quantity)) acc.holdings.erase(conId);
    return fee;
}

std::vector<std::string> Book::viewsOf(const std::string& account) const {
    std::vector<std::string> views{account};
    // What happens on a sub-account also changes the master's merged figures, so both are views of
    // it.
    if (fa_ && account != main_) views.push_back(main_);
    return views;
}

// ---- what TWS reports ----------------------------------------------------------------------

double Book::rate(const std::string& currency) const {
    const auto it = rates_.find(currency);
    // A currency without a rate is counted one to one with the base.
    return it == rates_.end() ? 1.0 : it->second;
}

Book::Totals Book::totals(const std::string& account) const {
    Totals t;
    // Gives USD an entry even when no account holds any, so accountValues() has its USD cash lines
    // in every case.
    t.cashByCurrency["USD"] = 0;
    for (const auto& member : members(account)) {
        const auto a = accounts_.find(member);
        if (a == accounts_.end()) continue;
        for (const auto& [currency, amount] : a->second.cash)
            t.cashByCurrency[currency] += amount;
        for (const auto& [id, h] : a->second.holdings) {
            if (!hasInstrument(id)) continue;
            const double value = h.quantity * markPrice(id) * multiplier(id);
            // Signed quantities make this right for shorts too: short 10 at a cost of 100 and
            // marked at 90 gives -900 + 1000, a gain of 100.
            const double open = value - h.quantity * h.averageCost;
            const std::string& secType = details(id).summary.secType;
            t.unrealized += open;
            t.realized += h.realizedPnl;
            // The price of a future was not paid from the cash, so only its open gain counts
            // towards equity; its contract value serves for the margin alone.
            if (secType == "FUT") {
                t.futuresPnl += open;
                t.initMargin += 0.06 * std::fabs(value);
            } else {
                if (secType == "OPT")
                    t.optionValue += value;
                else
                    t.stockValue += value;
                t.initMargin += 0.25 * std::fabs(value);
            }
        }
    }
    // Converted only after all members are added up, so each currency is counted once with its
    // full balance.
    for (const auto& [currency, amount] : t.cashByCurrency)
        t.cashBase += amount * rate(currency);
    t.maintMargin = 0.8 * t.initMargin;
    return t;
}

double Book::netLiquidation(const std::string& account) const {
    const Totals t = totals(account);
    return t.cashBase + t.stockValue + t.optionValue + t.futuresPnl;
}

double Book::availableFunds(const std::string& account) const {
    return netLiquidation(account) - totals(account).initMargin;
}

std::vector<tws::in::AcctValue> Book::accountValues(const std::string& account) const {
    const Totals t = totals(account);
    const double netLiq = t.cashBase + t.stockValue + t.optionValue + t.futuresPnl;
    const double available = netLiq - t.initMargin;
    const double excess = netLiq - t.maintMargin;
    // Four times the available funds, and zero when those are negative: 1000 gives 4000, -500
    // gives 0.
    const double buyingPower = std::max(0.0, available) * 4;
    const double gross = std::fabs(t.stockValue) + std::fabs(t.optionValue);

    std::vector<tws::in::AcctValue> v;
    auto add = [&](const std::string& key, const std::string& value, const std::string& currency) {
        v.push_back({key, value, currency, account});
    };
    // The base currency is USD, so the same figure goes out under both names without conversion.
    auto both = [&](const std::string& key, double value) {
        add(key, money(value), "BASE");
        add(key, money(value), "USD");
    };
    add("AccountCode", account, "");
    add("AccountType", fa_ && account == main_ ? "ADVISOR" : "INDIVIDUAL", "");
    add("AccountReady", "true", "");
    add("Currency", "USD", "USD");
    for (const auto& [currency, amount] : t.cashByCurrency) {
        add("CashBalance", money(amount), currency);
        add("TotalCashBalance", money(amount), currency);
        add("ExchangeRate", rateText(rate(currency)), currency);
        // The USD line carries the securities and the open futures gain on top of its cash; other
        // currencies show their cash alone.
        const double byCurrency =
            currency == "USD" ? amount + t.stockValue + t.optionValue + t.futuresPnl : amount;
        add("NetLiquidationByCurrency", money(byCurrency), currency);
    }
    add("CashBalance", money(t.cashBase), "BASE");
    add("TotalCashBalance", money(t.cashBase), "BASE");
    add("NetLiquidationByCurrency", money(netLiq), "BASE");
    both("NetLiquidation", netLiq);
    both("TotalCashValue", t.cashBase);
    both("BuyingPower", buyingPower);
    both("UnrealizedPnL", t.unrealized);
    both("RealizedPnL", t.realized);
    both("StockMarketValue", t.stockValue);
    both("OptionMarketValue", t.optionValue);
    both("FuturesPNL", t.futuresPnl);
    add("EquityWithLoanValue", money(netLiq), "USD");
    add("GrossPositionValue", money(gross), "USD");
    add("InitMarginReq", money(t.initMargin), "USD");
    add("MaintMarginReq", money(t.maintMargin), "USD");
    add("AvailableFunds", money(available), "USD");
    add("ExcessLiquidity", money(excess), "USD");
    // Without the test, an account worth nothing would divide by zero.
    add("Leverage-S", rateText(netLiq > 0 ? gross / netLiq : 0), "");
    add("DayTradesRemaining", "-1", "");
    return v;
}

tws::in::PortfolioValue Book::row(const std::string& account, const Holding& h) const {
    const int id = h.contract.conId;
    const double price = markPrice(id);
    tws::in::PortfolioValue p;
    p.contract = contract(id);
    p.position = h.quantity;
    p.marketPrice = price;
    p.marketValue = cents(h.quantity * price * multiplier(id));
    p.averageCost = std::round(h.averageCost * 1e6) / 1e6;
    // Taken from the market value already rounded to cents, so the row agrees with itself: 3 at
    // 33.333 shows 100.00, and at a cost of 30 each the gain is 10.00.
    p.unrealizedPNL = cents(p.marketValue - h.quantity * h.averageCost);
    p.realizedPNL = cents(h.realizedPnl);
    p.accountName = account;
    return p;
}

tws::in::PortfolioValue Book::portfolioRow(const std::string& account, int conId) const {
    if (const auto h = shownHolding(account, conId)) return row(account, *h);
    // With nothing held, the row is built from a new Holding carrying only the contract, so a
    // position just closed can still be reported.
    Holding flat;
    flat.contract = contract(conId);
    return row(account, flat);
}

std::vector<tws::in::PortfolioValue> Book::portfolio(const std::string& account) const {
    std::vector<tws::in::PortfolioValue> rows;
    for (const auto& h : holdings(account))
        if (hasInstrument(h.contract.conId)) rows.push_back(row(account, h));
    return rows;
}

} // namespace sim
