/*
 * Keeps the accounts of a simulated TWS: instruments with their quotes, cash and holdings by
 * account, and the rates between currencies. A trade changes one account's cash and holding; the
 * reported figures are not stored but worked out from these and the current quotes whenever they
 * are asked for. Under an FA login the main account is reported as itself and its sub-accounts
 * merged, while a trade still books to the account it names. Instruments have to be added before
 * they are quoted, held or traded, because the lookups by conId throw for an unknown one.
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

// Quantities come out of floating-point sums, so a position within 1e-9 of nothing counts as
// closed.
bool isZero(double v) {
    return std::fabs(v) < 1e-9;
}

// Rounds to two decimals and turns a negative zero into a plain one: -0.001 rounds to -0.0, which
// would otherwise be written as "-0.00".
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

// Shortest text that reads back as the same double: a rate loses no digit on the wire.
std::string exactText(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, end);
}

// Four fixed decimals, for a ratio such as the leverage: 1.5 becomes "1.5000".
std::string ratioText(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    (void)ec;
    return std::string(buf, end);
}

// How an instrument's value reaches the account: paid for in full, settled daily in its
// gains, or (a currency pair) held as the two cash balances it moves.
enum class Style { Premium, Variation, Pair };

// A type not named here is Premium, so stocks, options, options on futures, bonds and funds are
// paid for in full.
Style styleOf(const std::string& secType) {
    if (secType == "FUT" || secType == "CFD") return Style::Variation;
    if (secType == "CASH") return Style::Pair;
    return Style::Premium;
}

// Brings the two spellings of an option right to one letter so that they compare equal; other text
// passes through unchanged.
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
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::size_t end = comma == std::string::npos ? list.size() : comma;
        // Compares the whole entry between two commas, so "NYS" does not match "NYSE". The last
        // entry has no comma after it and ends at the list's end.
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

// Falls back to 1 for text that is empty, unreadable or not positive, so a price multiplied by the
// result is not lost or turned negative.
double parseMultiplier(const std::string& text) {
    double v = 0;
    if (text.empty() || !tws::parseDouble(text, v) || v <= 0) return 1.0;
    return v;
}

} // namespace

Book::Book() {
    // US dollars for one unit of each currency. The dollar is the pivot that rate() divides
    // through, whatever the base currency is.
    usdRates_ = {{"USD", 1.0},  {"EUR", 1.08}, {"GBP", 1.27},
                 {"CHF", 1.13}, {"CAD", 0.73}, {"JPY", 0.0067}};
    setSingleAccount("DU1234567");
}

// ---- instruments ---------------------------------------------------------------------------

void Book::addInstrument(const tws::ContractDetails& details, const Quote& quote) {
    // Zero is refused because match() reads a conId of 0 as "not given". Adding a conId that is
    // already there replaces its details and its quote.
    if (details.summary.conId == 0) throw std::invalid_argument("an instrument needs a conId");
    Instrument ins{details, quote};
    // The multiplier stands both in the details and in the contract. The one in the details wins,
    // the contract's fills in when that is empty, and both end up the same, so multiplier() and a
    // reported contract agree.
    if (ins.details.multiplier.empty()) ins.details.multiplier = ins.details.summary.multiplier;
    ins.details.summary.multiplier = ins.details.multiplier;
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

// The lookup behind details(), quote(), contract() and multiplier(): an unknown conId throws
// out_of_range there too. Callers that may meet an unknown one ask hasInstrument() first.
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
    // The lookup above has already thrown for an unknown conId; without it, the index here would
    // add an empty instrument.
    instruments_[conId].quote = quote;
}

// Finds the instruments a possibly incomplete contract describes; an empty result means no match,
// and several mean it is ambiguous. Fields left empty match anything.
std::vector<int> Book::match(const tws::Contract& r) const {
    // With a conId the answer is that instrument or nothing. Symbol, type and the exchanges may
    // still contradict it, but expiry, strike, right and the other fields are not compared.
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
    // Without a conId, a symbol or local symbol is needed; a type or currency alone would match
    // far too much.
    if (r.symbol.empty() && r.localSymbol.empty()) return {};
    std::vector<int> out;
    for (const auto& [id, ins] : instruments_) {
        const auto& d = ins.details;
        const auto& c = d.summary;
        if (!r.symbol.empty() && r.symbol != c.symbol) continue;
        if (!r.secType.empty() && r.secType != c.secType) continue;
        if (!r.localSymbol.empty() && r.localSymbol != c.localSymbol) continue;
        if (!r.currency.empty() && r.currency != c.currency) continue;
        // A prefix is enough: "202503" finds an expiry of "20250321", so a month finds its
        // expiries.
        if (!r.expiry.empty() && c.expiry.rfind(r.expiry, 0) != 0) continue;
        // Both 0 and UNSET_DOUBLE mean that no strike was given.
        if (r.strike != 0 && r.strike != tws::UNSET_DOUBLE && std::fabs(r.strike - c.strike) > 1e-9)
            continue;
        if (!r.right.empty() && r.right != "?" &&
            normalizedRight(r.right) != normalizedRight(c.right))
            continue;
        // Compared as numbers, not text, so a request for "1" also finds an instrument that has no
        // multiplier.
        if (!r.multiplier.empty() && parseMultiplier(r.multiplier) != parseMultiplier(d.multiplier))
            continue;
        if (!r.tradingClass.empty() && r.tradingClass != c.tradingClass) continue;
        if (!r.exchange.empty() && !listsExchange(d, r.exchange)) continue;
        if (!r.primaryExchange.empty() && !isListing(d, r.primaryExchange)) continue;
        out.push_back(id);
    }
    return out;
}

// The last price if there is one, else the midpoint when both sides are quoted, else the close,
// else 0. With no last, a bid of 10.00 and an ask of 10.10 give 10.05.
double Book::markPrice(int conId) const {
    const Quote& q = quote(conId);
    if (q.last > 0) return q.last;
    if (q.bid > 0 && q.ask > 0) return (q.bid + q.ask) / 2;
    if (q.close > 0) return q.close;
    return 0;
}

// The same price as the mark, so a position opened at it shows an unrealized loss of just its
// commission until the quote moves.
double Book::tradePrice(int conId) const {
    return markPrice(conId);
}

tws::Contract Book::contract(int conId) const {
    return details(conId).summary;
}

double Book::multiplier(int conId) const {
    return parseMultiplier(details(conId).multiplier);
}

// Keeps the requested exchange if the instrument lists it; an empty or unlisted one gives way to
// the contract's own exchange.
std::string Book::exchangeFor(int conId, const std::string& requested) const {
    const auto& d = details(conId);
    return !requested.empty() && listsExchange(d, requested) ? requested : d.summary.exchange;
}

bool Book::routable(int conId, const std::string& exchange) const {
    return !exchange.empty() && listsExchange(details(conId), exchange);
}

// Splits the comma-separated list and drops empty entries. The result has at least one element:
// with nothing listed, it is the contract's own exchange.
std::vector<std::string> Book::validExchanges(int conId) const {
    std::vector<std::string> out;
    const std::string& list = details(conId).validExchanges;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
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
    // Indexing creates the account if it is new and leaves the cash and holdings of an existing
    // one as they are.
    accounts_[account];
}

void Book::setFaLogin(const std::string& master, const std::vector<std::string>& subAccounts) {
    fa_ = true;
    main_ = master;
    subs_ = subAccounts;
    accounts_[master];
    for (const auto& s : subs_)
        accounts_[s];
    // The group "All" holds the sub-accounts without the master.
    groups_["All"] = subs_;
}

std::vector<std::string> Book::managedAccounts() const {
    std::vector<std::string> list{main_};
    list.insert(list.end(), subs_.begin(), subs_.end());
    return list;
}

// Goes by the current login, not by accounts_, which may still hold accounts of an earlier login
// or ones that setCash() created.
bool Book::hasAccount(const std::string& account) const {
    if (account.empty()) return false;
    if (account == main_) return true;
    return std::find(subs_.begin(), subs_.end(), account) != subs_.end();
}

void Book::setFaGroup(const std::string& name, const std::vector<std::string>& accounts) {
    groups_[name] = accounts;
}

// Finds a group whatever the case of its name, so "all" finds "All".
std::optional<std::vector<std::string>> Book::faGroup(const std::string& name) const {
    for (const auto& [group, accounts] : groups_) {
        // std::equal reads as many characters from name as the group has, so the lengths must
        // agree first.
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
    accounts_[account].cash[currency] = amount;
}

// An account or currency without an entry has 0, and asking does not create it.
double Book::cash(const std::string& account, const std::string& currency) const {
    const auto a = accounts_.find(account);
    if (a == accounts_.end()) return 0;
    const auto c = a->second.cash.find(currency);
    return c == a->second.cash.end() ? 0 : c->second;
}

void Book::setHolding(const std::string& account, int conId, tws::Decimal quantity,
                      double averageCost) {
    auto& holdings = accounts_[account].holdings;
    // A zero quantity removes the entry together with its realized gain, unlike a trade that
    // closes the position, which keeps both.
    if (isZero(quantity)) {
        holdings.erase(conId);
        return;
    }
    // A holding already there keeps its realizedPnl; the contract, quantity and cost are replaced.
    // The average cost is that of one unit with the multiplier included, as unitCost() gives it.
    Holding& h = holdings[conId];
    h.contract = contract(conId);
    h.quantity = quantity;
    h.averageCost = averageCost;
}

// The account's own position, not merged even for an FA's main account; a closed one counts as
// none.
std::optional<Holding> Book::holding(const std::string& account, int conId) const {
    const auto a = accounts_.find(account);
    if (a == accounts_.end()) return std::nullopt;
    const auto h = a->second.holdings.find(conId);
    if (h == a->second.holdings.end() || isZero(h->second.quantity)) return std::nullopt;
    return h->second;
}

std::map<std::string, double> Book::cashBalances(const std::string& account) const {
    const auto a = accounts_.find(account);
    return a == accounts_.end() ? std::map<std::string, double>{} : a->second.cash;
}

// The accounts whose books make up the figures of `account`: for the main account of an FA login
// itself and its sub-accounts, otherwise the account alone.
std::vector<std::string> Book::members(const std::string& account) const {
    if (fa_ && account == main_) return managedAccounts();
    return {account};
}

// Nets the members' holdings by conId, closed ones included, because they still carry realized
// gains.
std::map<int, Holding> Book::merged(const std::string& account) const {
    std::map<int, Holding> merged;
    for (const auto& member : members(account)) {
        const auto a = accounts_.find(member);
        if (a == accounts_.end()) continue;
        for (const auto& [id, h] : a->second.holdings) {
            auto [it, fresh] = merged.try_emplace(id, h);
            if (fresh) continue;
            Holding& m = it->second;
            // Costs are weighted by signed quantity, which keeps the unrealized gain of the sum
            // equal to that of its parts: 100 long at 10 and 50 short at 12 cost 1000 - 600 = 400,
            // so 50 at 8. With a net quantity of zero there is nothing to divide by and the cost
            // is 0.
            const double cost = m.quantity * m.averageCost + h.quantity * h.averageCost;
            m.quantity += h.quantity;
            m.realizedPnl += h.realizedPnl;
            m.averageCost = isZero(m.quantity) ? 0 : cost / m.quantity;
        }
    }
    return merged;
}

// Open positions only, in order of conId.
std::vector<Holding> Book::holdings(const std::string& account) const {
    std::vector<Holding> out;
    for (auto& [id, h] : merged(account))
        if (!isZero(h.quantity)) out.push_back(h);
    return out;
}

// Unlike holdings(), also returns a position that has been closed, so that its row can still show
// the realized gain.
std::optional<Holding> Book::shownHolding(const std::string& account, int conId) const {
    const auto all = merged(account);
    const auto it = all.find(conId);
    if (it == all.end()) return std::nullopt;
    return it->second;
}

// What one unit is worth at `price`, in the instrument's currency. Bonds are quoted in percent:
// 98.5 with a multiplier of 1000 is 985. An option at 2.50 with a multiplier of 100 is 250.
double Book::unitCost(int conId, double price) const {
    const double m = multiplier(conId);
    return details(conId).summary.secType == "BOND" ? price / 100 * m : price * m;
}

std::string Book::currencyOf(int conId) const {
    const std::string& c = details(conId).summary.currency;
    return c.empty() ? "USD" : c;
}

// The fee in the instrument's currency, the same for buying and selling since it uses absolute
// amounts. For US dollar stock, 100 shares come to 0.50 and are raised to the minimum of 1.00,
// while 1000 shares cost 5.00.
double Book::commission(int conId, tws::Decimal quantity, double price) const {
    const std::string& secType = details(conId).summary.secType;
    const double q = std::fabs(quantity);
    const double value = q * std::fabs(unitCost(conId, price));
    if (secType == "STK") {
        // Per share at home; abroad a share of the value with the market's minimum.
        const std::string currency = currencyOf(conId);
        if (currency == "USD") return std::max(1.0, 0.005 * q);
        return std::max(currency == "JPY" ? 80.0 : 3.0, 0.0008 * value);
    }
    if (secType == "OPT") return std::max(1.0, 0.65 * q);
    if (secType == "FUT") return 2.25 * q;
    if (secType == "FOP") return 1.42 * q;
    if (secType == "WAR" || secType == "CFD") return std::max(1.0, 0.005 * q);
    if (secType == "CASH") return std::max(2.0, 0.00002 * value);
    if (secType == "BOND") return std::max(1.0, 0.001 * q);
    if (secType == "FUND") return 14.95;
    if (secType == "CRYPTO") return std::max(1.75, 0.0018 * value);
    return 2.0;
}

// Books a fill, positive for bought and negative for sold, and returns its commission. The
// quantity must not be zero, as the fee is divided by it. Example: 100 US shares held at 10, 150
// sold at 12, fee 1.00. Closing 100 realizes 200 - 0.67 = 199.33, the other 50 become a short at
// (600 - 0.33) / 50 = 11.9933, and cash rises by 1799.
double Book::trade(const std::string& account, int conId, tws::Decimal quantity, double price) {
    const auto& d = details(conId);
    const double u = unitCost(conId, price);
    const double fee = commission(conId, quantity, price);
    auto& acc = accounts_[account];
    Holding& h = acc.holdings[conId];
    h.contract = contract(conId);
    const double before = h.quantity;
    const double costBefore = h.averageCost;
    const double after = before + quantity;
    const double size = std::fabs(quantity);

    // A fill in the direction of the position, or on none, only opens. Otherwise it closes up to
    // the size held, and what is left over opens the other side.
    const bool adding = isZero(before) || (before > 0) == (quantity > 0);
    const double closing = adding ? 0 : std::min(size, std::fabs(before));
    const double opening = size - closing;
    // A flip pays the commission pro rata to its two parts.
    const double feeClose = fee * closing / size;
    const double feeOpen = fee - feeClose;

    // The sign makes a short gain when the price is below its cost. A fill that only opens
    // realizes nothing; its fee goes into the average cost instead.
    const double realized =
        closing > 0 ? closing * (u - costBefore) * (before > 0 ? 1 : -1) - feeClose : 0;
    // A fill that only reduces the position matches neither branch and leaves the average cost as
    // it was.
    if (isZero(after)) {
        h.averageCost = 0;
    } else if (opening > 0) {
        // After a flip the old position is gone, so its cost must not enter the new one's average.
        const double basis = adding ? std::fabs(before) * costBefore : 0;
        // A fee makes a long dearer but lowers what a short brought in, so both start with the fee
        // as a loss.
        const double fees = after > 0 ? feeOpen : -feeOpen;
        h.averageCost = (basis + opening * u + fees) / std::fabs(after);
    }
    // Clears a rounding remainder to an exact zero. The entry itself stays, so totals() still
    // counts its realized gain.
    h.quantity = isZero(after) ? 0 : after;
    h.realizedPnl += realized;

    const std::string currency = currencyOf(conId);
    switch (styleOf(d.summary.secType)) {
    case Style::Variation:
        // Only the realized gain moves cash, not the contract's full value. The opening fee sits
        // in the average cost and reaches the cash when the position is closed.
        acc.cash[currency] += realized;
        break;
    case Style::Pair:
        // Buying 10000 EUR for USD at 1.08 with a fee of 2 takes 10802 from the dollars and adds
        // 10000 to the euros. The pair's symbol is the currency bought.
        acc.cash[currency] -= quantity * price + fee;
        acc.cash[d.summary.symbol] += quantity;
        break;
    case Style::Premium:
        // The quantity is signed, so a sale raises the cash, less the fee.
        acc.cash[currency] -= quantity * u + fee;
        break;
    }
    return fee;
}

// The accounts whose figures a change in `account` alters: itself and, under an FA login, the main
// account that merges it.
std::vector<std::string> Book::viewsOf(const std::string& account) const {
    std::vector<std::string> views{account};
    if (fa_ && account != main_) views.push_back(main_);
    return views;
}

// ---- what TWS reports ----------------------------------------------------------------------

void Book::setBaseCurrency(const std::string& currency) {
    base_ = currency.empty() ? "USD" : currency;
}

void Book::setExchangeRate(const std::string& currency, double rateInBase) {
    // Written as a negated comparison so that NaN is refused as well; rate() divides by these
    // values.
    if (!(rateInBase > 0) || !std::isfinite(rateInBase))
        throw std::invalid_argument("an exchange rate must be positive");
    if (currency == base_) return; // the base is worth itself
    // Stored in dollars, so a later change of base keeps the rates consistent. With EUR as base at
    // 1.08, a rate of 1.2 for GBP is stored as 1.296, and rate() gives 1.2 back.
    usdRates_[currency] = rateInBase * usdRate(base_);
}

double Book::exchangeRate(const std::string& currency) const {
    return rate(currency);
}

// A currency without a rate counts as worth one dollar.
double Book::usdRate(const std::string& currency) const {
    const auto it = usdRates_.find(currency);
    return it == usdRates_.end() ? 1.0 : it->second;
}

// Units of the base for one unit of `currency`, by way of the dollar: with EUR as base, GBP is
// 1.27 / 1.08, about 1.176.
double Book::rate(const std::string& currency) const {
    if (currency == base_) return 1.0;
    return usdRate(currency) / usdRate(base_);
}

// Adds up what accountValues() reports. Gains, market values and margins are converted to the base
// currency, while cashByCurrency and valueByCurrency stay in their own. The amounts in `unshown`
// are taken off the members' cash; the holdings are not adjusted.
Book::Totals Book::totals(const std::string& account, const CashOffsets& unshown) const {
    Totals t;
    // Gives the base currency a cash entry even when no account holds any.
    t.cashByCurrency[base_] = 0;
    for (const auto& member : members(account)) {
        const auto a = accounts_.find(member);
        if (a == accounts_.end()) continue;
        for (const auto& [currency, amount] : a->second.cash)
            t.cashByCurrency[currency] += amount;
        if (const auto off = unshown.find(member); off != unshown.end())
            for (const auto& [currency, amount] : off->second)
                t.cashByCurrency[currency] -= amount;
    }
    for (const auto& [id, h] : merged(account)) {
        // A holding whose instrument is not in the book has no price or currency here, and the
        // lookups below would throw.
        if (!hasInstrument(id)) continue;
        const std::string currency = currencyOf(id);
        const double fx = rate(currency);
        // Counted before the check for zero, so closed positions still add their realized gain.
        t.realized += h.realizedPnl * fx;
        if (isZero(h.quantity)) continue;
        t.currencies.insert(currency);
        const double value = h.quantity * unitCost(id, markPrice(id));
        const double open = value - h.quantity * h.averageCost;
        t.unrealized += open * fx;
        switch (styleOf(details(id).summary.secType)) {
        case Style::Variation:
            // The cash holds none of the open gain yet, so the gain is the whole value of such a
            // position. The margin is taken on the full contract value all the same.
            t.futuresPnl += open * fx;
            t.valueByCurrency[currency] += open;
            t.initMargin += 0.06 * std::fabs(value) * fx;
            break;
        // The value of a pair is already in its two cash balances; adding it would count it twice.
        // Its gain shows in the unrealized total alone, and it needs no margin here.
        case Style::Pair:
            break;
        case Style::Premium: {
            const std::string& secType = details(id).summary.secType;
            if (secType == "OPT" || secType == "FOP")
                t.optionValue += value * fx;
            else
                t.stockValue += value * fx;
            t.valueByCurrency[currency] += value;
            t.initMargin += 0.25 * std::fabs(value) * fx;
            break;
        }
        }
    }
    for (const auto& [currency, amount] : t.cashByCurrency) {
        // Converted after the members and offsets have been summed, so each currency is converted
        // once.
        t.cashBase += amount * rate(currency);
        t.currencies.insert(currency);
    }
    t.currencies.insert(base_);
    t.maintMargin = 0.8 * t.initMargin;
    return t;
}

// Cash plus what the positions would bring. Variation instruments enter with their open gain, not
// with their full value.
double Book::netLiquidation(const std::string& account) const {
    const Totals t = totals(account);
    return t.cashBase + t.stockValue + t.optionValue + t.futuresPnl;
}

double Book::availableFunds(const std::string& account) const {
    return netLiquidation(account) - totals(account).initMargin;
}

// Builds the account's rows as text from a single set of totals, so the figures agree with one
// another. Worked out here rather than by netLiquidation(), because the offsets in `unshown` must
// count in all of them.
std::vector<tws::in::AcctValue> Book::accountValues(const std::string& account,
                                                    const CashOffsets& unshown) const {
    const Totals t = totals(account, unshown);
    const double netLiq = t.cashBase + t.stockValue + t.optionValue + t.futuresPnl;
    const double available = netLiq - t.initMargin;
    const double excess = netLiq - t.maintMargin;
    // Four times the available funds, and 0 rather than a negative amount when the margin exceeds
    // the net liquidation.
    const double buyingPower = std::max(0.0, available) * 4;
    const double gross = std::fabs(t.stockValue) + std::fabs(t.optionValue);

    std::vector<tws::in::AcctValue> v;
    auto add = [&](const std::string& key, const std::string& value, const std::string& currency) {
        v.push_back({key, value, currency, account});
    };
    // Reports one amount twice, under "BASE" and under the base currency's own code.
    auto both = [&](const std::string& key, double value) {
        add(key, money(value), "BASE");
        add(key, money(value), base_);
    };
    add("AccountCode", account, "");
    add("AccountType", fa_ && account == main_ ? "ADVISOR" : "INDIVIDUAL", "");
    add("AccountReady", "true", "");
    for (const auto& currency : t.currencies)
        add("Currency", currency, currency);
    add("Currency", "BASE", "BASE");
    for (const auto& currency : t.currencies)
        add("ExchangeRate", exactText(rate(currency)), currency);
    add("ExchangeRate", exactText(1.0), "BASE");
    for (const auto& [currency, amount] : t.cashByCurrency) {
        add("CashBalance", money(amount), currency);
        add("TotalCashBalance", money(amount), currency);
    }
    for (const auto& currency : t.currencies) {
        const auto cash = t.cashByCurrency.find(currency);
        const auto value = t.valueByCurrency.find(currency);
        // In the currency itself, not converted. A currency may have cash without positions or the
        // reverse, so either part may be missing. Converted and added up, these amounts give
        // netLiq before rounding.
        const double byCurrency = (cash == t.cashByCurrency.end() ? 0 : cash->second) +
                                  (value == t.valueByCurrency.end() ? 0 : value->second);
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
    add("EquityWithLoanValue", money(netLiq), base_);
    add("GrossPositionValue", money(gross), base_);
    add("InitMarginReq", money(t.initMargin), base_);
    add("MaintMarginReq", money(t.maintMargin), base_);
    add("AvailableFunds", money(available), base_);
    add("ExcessLiquidity", money(excess), base_);
    // Guarded because the net liquidation may be zero or negative, where the ratio has no meaning.
    add("Leverage-S", ratioText(netLiq > 0 ? gross / netLiq : 0), "");
    add("DayTradesRemaining", "-1", "");
    return v;
}

// The amounts are in the instrument's currency. Two options at 2.50 with a multiplier of 100 and
// an average cost of 200 show a price of 2.50, a value of 500 and an unrealized gain of 100.
tws::in::PortfolioValue Book::row(const std::string& account, const Holding& h) const {
    const int id = h.contract.conId;
    const double price = markPrice(id);
    tws::in::PortfolioValue p;
    p.contract = contract(id);
    p.position = h.quantity;
    p.marketPrice = price;
    p.marketValue = h.quantity * unitCost(id, price);
    p.averageCost = h.averageCost;
    p.unrealizedPNL = p.marketValue - h.quantity * h.averageCost;
    p.realizedPNL = h.realizedPnl;
    p.accountName = account;
    return p;
}

tws::in::PortfolioValue Book::portfolioRow(const std::string& account, int conId) const {
    // A closed position gives a row of zero quantity with its realized gain; one not in the
    // account at all gets a row made from a default Holding, so the caller has a row either way.
    if (const auto h = shownHolding(account, conId)) return row(account, *h);
    Holding flat;
    flat.contract = contract(conId);
    return row(account, flat);
}

// Rows for the open positions. Those without an instrument are left out, since row() would throw
// for them.
std::vector<tws::in::PortfolioValue> Book::portfolio(const std::string& account) const {
    std::vector<tws::in::PortfolioValue> rows;
    for (const auto& h : holdings(account))
        if (hasInstrument(h.contract.conId)) rows.push_back(row(account, h));
    return rows;
}

} // namespace sim
