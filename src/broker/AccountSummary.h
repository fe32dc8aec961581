#pragma once

#include "broker/AccountModel.h"
#include "broker/OpenOrder.h"
#include "broker/OpenPosition.h"

#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace broker {

// One non-flat position as the window's table shows it.
struct PositionRow {
    std::string key; // account and contract: the same position from one summary to the next
    std::string account;
    std::string symbol; // see DisplaySymbol
    std::string type;   // the security type: STK, FUT, OPT, ...
    double quantity = 0;
    double averageCost = 0;
    double price = 0;
    double marketValue = 0;
    double unrealizedPnL = 0;
    std::string source;   // see PriceSource
    std::string line;     // PositionLine
    std::string currency; // the contract's: its price, value and P/L are in it
    // What moves its value: "ticks" (the prices of its market data), "TWS updates" (TWS's
    // portfolio updates alone: its prices cannot value it) or "cash balance" (a currency
    // pair, whose holding is the account's cash in its two currencies).
    std::string valuedBy;

    bool operator==(const PositionRow&) const = default;
};

// One pending order as the window's table shows it.
struct OrderRow {
    int id = 0;
    std::string action;
    double quantity = 0;
    std::string symbol;          // see DisplaySymbol
    std::string type;            // the order type: LMT, MKT, ...
    std::optional<double> limit; // none for an order without one (a market order)
    std::string status;
    std::string line; // OrderLine

    bool operator==(const OrderRow&) const = default;
};

// What the main window shows, taken from the account model. Only the fields the tables
// need are copied: a whole order is large, and the summary runs every second.
struct AccountSummary {
    std::vector<PositionRow> positions;    // in list order
    double totalPnL = 0;                   // the positions' unrealized profit or loss together
    std::string totalLine;                 // "Total Unrealized P/L:..."
    std::vector<OrderRow> orders;          // in list order
    double equity = 0;                     // cash plus positions, in `currency`
    std::string currency = "USD";          // the account's base currency
    std::vector<std::string> missingRates; // currencies held whose rate TWS has not given
};

// Takes each lock only while walking its list, one after the other; the equity is the
// model's (AccountModel::Value).
AccountSummary ComputeAccountSummary(const AccountModel& model, const std::list<OpenOrder>& orders,
                                     std::recursive_mutex& ordersLock);

// The equity alone, as the summary computes it: for checks after every batch of ticks,
// which need no rows.
double ComputeEquity(const AccountModel& model);

PositionRow PositionRowOf(const OpenPosition& position);
OrderRow OrderRowOf(const OpenOrder& order);

// One position or order as a line of text: what screen readers read for its row, in the
// format of the lists the window used to show.
std::string PositionLine(const OpenPosition& position);
std::string OrderLine(const OpenOrder& order);

// The symbol a trader knows the contract by: a future's or an option's local symbol
// ("ESZ6"), which tells the expiries apart; the plain symbol for the rest, or when TWS gave
// no local one.
std::string DisplaySymbol(const tws::Contract& contract);

// "ticks", "TWS updates" or "cash balance".
std::string ValuedByText(ValuedBy valuedBy);

// Where a position's price comes from: "delayed" for TWS's delayed prices, "live" once a tick
// has revalued it, "portfolio" while it stands at TWS's last portfolio update.
std::string PriceSource(const OpenPosition& position);

} // namespace broker
