#pragma once

// The simulated broker's books: the instruments it knows with their quotes, and the
// accounts of the login with their cash and holdings. Pure state and arithmetic; the
// simulator serialises access to it.
//
// The books are the oracle the tests hold Tervalo's equity against, so they keep TWS's
// conventions exactly. For a fill of signed `qty` at `price` of an instrument with
// multiplier m (1 when none) and currency c (the contract's, USD when empty), with
// commission f > 0 charged in c:
//
// - Unit cost u = price * m; a bond is priced in percent of face and its quantity is face
//   value, so there u = price / 100 * m.
// - The opening part of a fill (a buy or add, or what a flip opens) puts its commission
//   f_open into the average cost a: long a = (old basis + |q_open| u + f_open) / |q_after|,
//   short a = (old basis + |q_open| u - f_open) / |q_after| (a short's cost is its sale
//   price net of commission). Basis = |q| a.
// - The closing part realizes |q_close| (u - a) sign(q_before) - f_close. A flip splits f
//   pro rata between its closing and opening parts.
// - Premium-style instruments (everything but the variation-style and the pairs below) pay
//   for themselves: cash in c moves by -(q_after a_after - q_before a_before) + realized
//   change, that is -qty u - f. They count their market value into NetLiquidation.
// - Variation-style instruments (FUT, CFD) move cash by the realized change only, so the
//   opening commission stays in a until the position closes. They count their unrealized
//   P/L, q mark m - q a, into NetLiquidation.
// - Currency pairs (CASH: symbol EUR, currency USD, price in USD per EUR, m = 1) move the
//   cash in c by -qty price - f and the cash in the symbol's currency by +qty. Their row
//   counts nothing into NetLiquidation: the two balances carry it.
// - A holding that goes flat keeps its realized P/L for the day: its row right after the
//   closing fill shows position 0 with that P/L, and a re-opening starts from the new
//   fill's cost and adds to it. Flat holdings are left out of downloads and positions.
// - Rows, in the contract's currency: marketPrice = the mark (last, else mid, else close),
//   marketValue = q mark m (a bond: q mark / 100 m), averageCost = a unrounded,
//   unrealized = marketValue - q a, realized as above; all at full double precision.
// - Exchange rates are kept against USD and reported against the base currency (USD by
//   default): rate(c) = usd(c) / usd(base). NetLiquidation = sum of cash_c rate_c + premium
//   market values rate + variation unrealized rate. Account values carry two decimals;
//   ExchangeRate goes out at full precision for every currency held and for BASE.

#include "tws/ContractDetails.h"
#include "tws/Messages.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// The current market of one instrument. A price of -1 means "no value", as on the wire.
struct Quote {
    double bid = 0;
    double ask = 0;
    double last = 0;
    double close = 0;
    tws::Decimal bidSize = 100;
    tws::Decimal askSize = 100;
    tws::Decimal lastSize = 100;
    tws::Decimal volume = 0;
};

// What one account holds of one instrument. `averageCost` is per unit and includes the
// multiplier, as TWS reports it (an option bought at 2.50 costs 250).
struct Holding {
    tws::Contract contract;
    tws::Decimal quantity = 0;
    double averageCost = 0;
    double realizedPnl = 0;
};

class Book {
public:
    Book();

    // ---- instruments -------------------------------------------------------------------
    // `details.summary.conId` identifies the instrument; `summary.exchange` is the exchange
    // it is listed under when a request names none.
    void addInstrument(const tws::ContractDetails& details, const Quote& quote);
    bool hasInstrument(int conId) const;
    std::vector<int> instrumentIds() const;
    const tws::ContractDetails& details(int conId) const; // throws std::out_of_range
    const Quote& quote(int conId) const;                  // throws std::out_of_range
    void setQuote(int conId, const Quote& quote);
    // The instruments a request designates: the one of its conId when it gives one,
    // otherwise those that agree with every field it fills in. An exchange must be one of
    // the valid exchanges and a primary exchange the listing one, as TWS checks them.
    std::vector<int> match(const tws::Contract& request) const;
    // The price a market order gets now: last, else the middle of bid and ask, else close.
    double tradePrice(int conId) const;
    // The contract as TWS reports it in portfolio and order messages.
    tws::Contract contract(int conId) const;
    double multiplier(int conId) const;
    // The exchange to report for a request that named `requested` (may be empty).
    std::string exchangeFor(int conId, const std::string& requested) const;
    // Whether an order or a market-data request may go to `exchange`: it must be one of the
    // instrument's valid exchanges, as TWS demands.
    bool routable(int conId, const std::string& exchange) const;
    // The valid exchanges in the order the details list them.
    std::vector<std::string> validExchanges(int conId) const;

    // ---- accounts ------------------------------------------------------------------------
    void setSingleAccount(const std::string& account);
    void setFaLogin(const std::string& master, const std::vector<std::string>& subAccounts);
    bool isFa() const { return fa_; }
    // The single account, or the FA master.
    const std::string& mainAccount() const { return main_; }
    const std::vector<std::string>& subAccounts() const { return subs_; }
    // As MANAGED_ACCTS lists them: the account, or the master followed by its sub-accounts.
    std::vector<std::string> managedAccounts() const;
    bool hasAccount(const std::string& account) const;
    // Allocation groups of an FA login. "All" always holds every sub-account.
    void setFaGroup(const std::string& name, const std::vector<std::string>& accounts);
    std::optional<std::vector<std::string>> faGroup(const std::string& name) const;

    void setCash(const std::string& account, const std::string& currency, double amount);
    double cash(const std::string& account, const std::string& currency) const;

    // Sets what an account holds; quantity 0 removes the holding.
    void setHolding(const std::string& account, int conId, tws::Decimal quantity,
                    double averageCost);
    // The open holding; a flat one (kept for its realized P/L) is none.
    std::optional<Holding> holding(const std::string& account, int conId) const;
    // What an account shows, open holdings only. The master of an FA login shows its own holdings
    // and those of its sub-accounts, summed per instrument, so a supervisor of the master sees them
    // all.
    std::vector<Holding> holdings(const std::string& account) const;
    std::optional<Holding> shownHolding(const std::string& account, int conId) const;
    // Books a trade of `quantity` (negative: sold) at `price` and charges its commission,
    // which it returns.
    double trade(const std::string& account, int conId, tws::Decimal quantity, double price);
    // Every cash balance of one account (not of its sub-accounts), by currency.
    std::map<std::string, double> cashBalances(const std::string& account) const;
    // The accounts whose view changes when `account` changes: itself and, for a
    // sub-account, the master.
    std::vector<std::string> viewsOf(const std::string& account) const;

    // ---- currencies ----------------------------------------------------------------------
    // The account's base currency, USD by default. Rates are kept, and stay, against USD.
    void setBaseCurrency(const std::string& currency);
    const std::string& baseCurrency() const { return base_; }
    // Sets what one unit of `currency` is worth in the base currency.
    void setExchangeRate(const std::string& currency, double rateInBase);
    double exchangeRate(const std::string& currency) const;
    // The currency an instrument trades in: its contract's, USD when that is empty.
    std::string currencyOf(int conId) const;

    // ---- what TWS reports ------------------------------------------------------------
    // Cash by account and currency that has moved but that TWS does not show yet.
    using CashOffsets = std::map<std::string, std::map<std::string, double>>;
    // As TWS reports them; `unshown` is taken off the cash (and so off NetLiquidation).
    std::vector<tws::in::AcctValue> accountValues(const std::string& account,
                                                  const CashOffsets& unshown = {}) const;
    // The row of one instrument; quantity 0 when the account shows none of it.
    tws::in::PortfolioValue portfolioRow(const std::string& account, int conId) const;
    std::vector<tws::in::PortfolioValue> portfolio(const std::string& account) const;
    // The true net liquidation in the base currency: real cash, current marks and rates.
    double netLiquidation(const std::string& account) const;
    double availableFunds(const std::string& account) const;

    // Commission for a trade of `quantity` (absolute) of an instrument at `price`, in the
    // instrument's currency.
    double commission(int conId, tws::Decimal quantity, double price) const;
    // What one unit bought at `price` costs: price * multiplier, a bond's price / 100 of it.
    double unitCost(int conId, double price) const;

private:
    struct Instrument {
        tws::ContractDetails details;
        Quote quote;
    };
    struct Account {
        std::map<std::string, double> cash; // by currency
        std::map<int, Holding> holdings;    // by conId
    };
    struct Totals {
        std::map<std::string, double> cashByCurrency;
        std::map<std::string, double> valueByCurrency; // what holdings add to NetLiquidation
        std::set<std::string> currencies;              // held as cash or as positions
        double cashBase = 0;
        double stockValue = 0;
        double optionValue = 0;
        double futuresPnl = 0;
        double unrealized = 0;
        double realized = 0;
        double initMargin = 0;
        double maintMargin = 0;
    };

    const Instrument& instrument(int conId) const;
    std::vector<std::string> members(const std::string& account) const;
    Totals totals(const std::string& account, const CashOffsets& unshown = {}) const;
    // Every holding of the account's view, flat ones included, summed per instrument.
    std::map<int, Holding> merged(const std::string& account) const;
    tws::in::PortfolioValue row(const std::string& account, const Holding& h) const;
    double rate(const std::string& currency) const;
    double usdRate(const std::string& currency) const;
    double markPrice(int conId) const;

    std::map<int, Instrument> instruments_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, std::vector<std::string>> groups_;
    std::map<std::string, double> usdRates_; // what one unit is worth in USD
    std::string base_ = "USD";
    bool fa_ = false;
    std::string main_;
    std::vector<std::string> subs_;
};

} // namespace sim
