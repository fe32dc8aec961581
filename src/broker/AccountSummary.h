#pragma once

#include "broker/OpenOrder.h"
#include "broker/OpenPosition.h"

#include <list>
#include <mutex>
#include <string>
#include <vector>

// What the main window shows, taken from the account model: copies, so the window fills its
// tables without holding the model's locks.
struct AccountSummary {
    std::vector<OpenPosition> positions; // the non-flat ones, in list order
    double totalPnL = 0;                 // their unrealized profit or loss together
    std::string totalLine;               // "Total Unrealized P/L:..."
    std::vector<OpenOrder> orders;       // the pending ones, in list order
    float equity = 0;                    // cash plus positions, in single precision
};

// Takes each lock only while copying its list, one after the other. A futures position
// counts by its open profit or loss, any other by its market value.
AccountSummary ComputeAccountSummary(const std::list<OpenPosition>& positions,
                                     std::recursive_mutex& positionsLock,
                                     const std::list<OpenOrder>& orders,
                                     std::recursive_mutex& ordersLock, float totalCashValue);

// The equity alone, as the summary computes it: for checks after every batch of ticks,
// which need no copies.
float ComputeEquity(const std::list<OpenPosition>& positions, std::recursive_mutex& positionsLock,
                    float totalCashValue);

// One position or order as a line of text: what screen readers read for its row, in the
// format of the lists the window used to show.
std::string PositionLine(const OpenPosition& position);
std::string OrderLine(const OpenOrder& order);
