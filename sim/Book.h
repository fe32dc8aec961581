#pragma once

// The simulated broker's books: the instruments it knows with their quotes, and the
// accounts of the login with their cash and holdings. Pure state and arithmetic; the
// simulator serialises access to it.

#include "tws/ContractDetails.h"
#include "tws/Messages.h"

#include <map>
#include <optional>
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
    std::optional<Holding> holding(const std::string& account, int conId) const;
    // What an account shows. The master of an FA login shows its own holdings and those of
    // its sub-accounts, summed per instrument, so a supervisor of the master sees them all.
    std::vector<Holding> holdings(const std::string& account) const;
    std::optional<Holding> shownHolding(const std::string& account, int conId) const;
    // Books a trade of `quantity` (negative: sold) at `price` and charges its commission,
    // which it returns.
    double trade(const std::string& account, int conId, tws::Decimal quantity, double price);
    // The accounts whose view changes when `account` changes: itself and, for a
    // sub-account, the master.
    std::vector<std::string> viewsOf(const std::string& account) const;

    // ---- what TWS reports ------------------------------------------------------------
    std::vector<tws::in::AcctValue> accountValues(const std::string& account) const;
    // The row of one instrument; quantity 0 when the account shows none of it.
    tws::in::PortfolioValue portfolioRow(const std::string& account, int conId) const;
    std::vector<tws::in::PortfolioValue> portfolio(const std::string& account) const;
    double netLiquidation(const std::string& account) const;
    double availableFunds(const std::string& account) const;

    // Commission for a trade of `quantity` (absolute) of an instrument.
    double commission(int conId, tws::Decimal quantity) const;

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
    Totals totals(const std::string& account) const;
    tws::in::PortfolioValue row(const std::string& account, const Holding& h) const;
    double rate(const std::string& currency) const;
    double markPrice(int conId) const;

    std::map<int, Instrument> instruments_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, std::vector<std::string>> groups_;
    std::map<std::string, double> rates_;
    bool fa_ = false;
    std::string main_;
    std::vector<std::string> subs_;
};

} // namespace sim
