#pragma once

#include "broker/OpenPosition.h"
#include "broker/SeenFill.h"
#include "tws/CommissionReport.h"
#include "tws/Contract.h"
#include "tws/Execution.h"

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace broker {

// How a position counts into the equity.
enum class ValuationStyle {
    Premium,   // paid for in full: counts by its market value (stocks, options, bonds, ...)
    Variation, // margined: counts by its open profit or loss (futures, CFDs)
    CashPair,  // a currency pair: the cash balances of its two currencies hold it; counts 0
};
ValuationStyle StyleOf(const tws::Contract& contract);

// What one unit of price is worth for one unit of quantity: the multiplier (1 without one),
// a hundredth of it for a bond, priced in percent of its face.
double PriceFactor(const tws::Contract& contract);

// The account's equity as the model values it now, in the base currency.
struct Valuation {
    double equity = 0;
    std::string currency;                  // the base currency
    std::vector<std::string> missingRates; // currencies held without a rate from TWS yet
    double cash = 0;                       // TWS's cash, as it last reported it
    double cashInFlight = 0;               // fills TWS's cash does not show yet
    double cashHeld = 0;                   // moves of TWS's cash no row explains yet
};

// The supervised account as TWS's events make it: the cash, the exchange rates, the open
// positions with their quantity, cost, value and P/L, and the fills whose messages are still
// coming. Every event is applied in one function; the equity is worked out from the model
// alone (Value), so every rule of valuation is here.
//
// A fill reaches TWS's clients as several messages in an order TWS chooses: the execution
// (only to the client that placed the order), the position's portfolio row, and the account
// values whose cash shows it, sometimes seconds after the row. The equity must not jump on
// the way. A row whose quantity changed is taken whole, and the cash its fill moves is worked
// out from it (the change of its cost basis and of its realized P/L) and counted until TWS's
// cash moves by as much; a move of TWS's cash that no fill explains yet is held back until
// the row that explains it comes, or briefly for one that no row will (a deposit, interest).
//
// Used on one thread; `positionsLock` guards `positions` for the readers that walk them.
class AccountModel {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // How long a move of TWS's cash waits for a fill to explain it, and how long with an
    // execution of ours on its way; how long a fill's cash waits for TWS's to show it.
    static constexpr std::chrono::seconds kCashMoveGrace{2};
    static constexpr std::chrono::seconds kExecutionWait{10};
    static constexpr std::chrono::seconds kFillCashWait{60};
    static constexpr std::chrono::seconds kExecutedFillCashWait{300};

    std::list<OpenPosition> positions; // in order of arrival
    mutable std::recursive_mutex positionsLock;

    // What the model tells of itself (a fill whose cash never showed): for the journal.
    std::function<void(const std::string&)> note;

    // ---- events --------------------------------------------------------------------------
    // A new subscription (a new connection, another account): until its download ends the
    // cash and the rows are taken as they come, with no fill looked for.
    void BeginDownload();
    void DownloadEnded();
    // Forgets the account: its positions, cash, rates and fills.
    void Clear();

    // One account value, of the supervised account. Returns whether it is one the model keeps.
    bool ApplyAccountValue(const std::string& key, const std::string& value,
                           const std::string& currency, TimePoint now);

    // Stale: the row of a position as it was before its close filled, sent again after it.
    enum class RowEffect { Ignored, Added, Changed, Removed, Stale };
    struct RowResult {
        RowEffect effect = RowEffect::Ignored;
        int oldTickerId = -1; // the removed position's market-data line
    };
    // One portfolio row, of a supervised account, taken whole.
    RowResult ApplyPortfolioRow(const tws::Contract& contract, double position, double marketPrice,
                                double marketValue, double averageCost, double unrealizedPnl,
                                double realizedPnl, const std::string& account, TimePoint now,
                                int priceMethod);
    // One execution of a supervised account (only the client that placed the order hears it).
    void ApplyExecution(const tws::Contract& contract, const tws::Execution& execution,
                        TimePoint now);
    // The commission of an execution: TWS may book it in the cash apart from the fill's cost,
    // so a cash move that differs from the fill by as much is still the fill's.
    void ApplyCommission(const tws::CommissionReport& report);
    // The fills the rows showed since the last call, oldest first (at most the last 1000).
    std::vector<SeenFill> TakeSeenFills() { return std::exchange(seenFills_, {}); }
    bool HasSeenFills() const { return !seenFills_.empty(); }
    // Time has passed: held cash moves count, fills whose cash never showed stop counting.
    void Advance(TimePoint now);

    // ---- what it says --------------------------------------------------------------------
    Valuation Value() const;
    double Equity() const { return Value().equity; }
    // The base currency: the one TWS rates at 1 ("USD" until TWS says otherwise).
    std::string BaseCurrency() const;
    // The rate of a currency into the base currency; none while TWS has not given it.
    std::optional<double> Rate(const std::string& currency) const;
    // No fill's messages are on their way: TWS's cash and rows tell the same story.
    bool Settled() const;
    // TWS's own net liquidation, in the base currency; none until it reports one.
    std::optional<double> TwsNetLiquidation() const { return netLiquidation_; }
    // Whether TWS has reported its net liquidation since the last call.
    bool TakeNetLiquidationReport() { return std::exchange(netLiquidationReported_, false); }
    // Each position's value in the base currency as counted in the equity.
    double CountedValue(const OpenPosition& position) const;
    // The currencies held without a rate from TWS yet, as Value() names them, without valuing.
    std::vector<std::string> MissingRates() const;
    // For code that changes a position's contract (its currency, type or symbol) itself: the
    // valuation looks at every position afresh. Adding or removing one needs no word.
    void ContractsChanged() { ++version_; }

    // The values of the account TWS reports that the window shows.
    std::string accountCode;
    double totalCashValue = 0; // TWS's cash in the base currency, as reported
    double buyingPower = 0;
    double unrealizedPnl = 0;
    int dayTradesRemaining = -1;

private:
    // A fill's cash, by currency, that TWS's cash does not show yet.
    struct FillInFlight {
        std::string account;
        tws::Contract contract;
        double unexecuted = 0; // of its quantity, what no execution has told of yet
        std::map<std::string, double> cash;
        std::string what; // "10 MSFT"
        TimePoint since;
        bool executed = false; // an execution of it came: it is certainly a fill
        double commission = 0; // in the base currency, as its executions' reports said
    };
    // A move of TWS's cash that no fill explains yet, in the base currency.
    struct HeldMove {
        double amount = 0;
        TimePoint since;
    };
    // An execution whose row has not come yet.
    struct Execution {
        std::string account;
        tws::Contract contract;
        double quantity = 0;
        TimePoint since;
    };

    void ApplyCash(double value, TimePoint now);
    // A row changed the quantity by `change`: the cash its fill moves.
    void FillSeen(const OpenPosition& before, const OpenPosition& after, double change,
                  TimePoint now);
    // A fill's cash in the base currency; 0 while a currency of it has no rate.
    double InBase(const std::map<std::string, double>& cash) const;
    static bool Matches(double expected, double actual, double commission = 0);

    // How each position counts, worked out once per change of the positions' contracts or the
    // rates rather than at every tick: its style and its rate (none while missing). Checked
    // against the list node by node before each use, so a position added or removed by
    // anyone is seen.
    struct Counted {
        const OpenPosition* position = nullptr;
        ValuationStyle style = ValuationStyle::Premium;
        std::optional<double> rate;
        bool currencyMissing = false;
        bool symbolMissing = false; // a currency pair's other currency
    };
    // Worked out afresh when the model changed the positions or rates, or their number
    // changed, or (`nodeByNode`) another list node stands in a place.
    const std::vector<Counted>& CountedPositions(bool nodeByNode) const;
    // The positions' missing currencies into `missing`, in the order Value() names them.
    void AddMissing(std::vector<std::string>& missing, bool nodeByNode) const;
    unsigned long version_ = 0;
    mutable std::vector<Counted> counted_;
    mutable unsigned long countedVersion_ = ~0ul;
    mutable bool anyMissing_ = false;

    bool downloading_ = false;
    std::optional<double> cash_;
    std::set<std::string> baseCurrencyKeys_;
    std::map<std::string, double> rates_;
    std::optional<double> netLiquidation_;
    bool netLiquidationReported_ = false;
    std::vector<FillInFlight> fills_;
    std::vector<SeenFill> seenFills_;
    std::vector<HeldMove> held_;
    std::vector<Execution> executions_;
    // Rows of fills whose cash has been settled, for executions that come after them.
    std::vector<FillInFlight> recentRows_;
    // Executions by id, until their commission comes: whose fill it belongs to.
    struct Executed {
        std::string account;
        tws::Contract contract;
        TimePoint since;
    };
    std::map<std::string, Executed> executed_;
    // Commissions reported before their fill's row came, in the base currency.
    struct Commission {
        std::string account;
        tws::Contract contract;
        double amount = 0;
        TimePoint since;
    };
    std::vector<Commission> commissions_;
    // The last row of each position that went flat, for a while: the same row again is stale.
    struct ClosedRow {
        double position = 0;
        double averageCost = 0;
        double realizedPnl = 0;
        TimePoint since;
    };
    std::map<std::string, ClosedRow> closedRows_;
    static constexpr std::chrono::seconds kStaleRowWindow{60};
};

} // namespace broker
