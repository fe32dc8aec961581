#pragma once

#include "broker/OpenOrder.h"
#include "broker/OpenPosition.h"

#include <list>
#include <mutex>
#include <string>
#include <vector>

// The lines and the equity that the main window shows, computed from the account model.
struct AccountSummary {
    std::vector<std::string> positionLines; // one per non-flat position, in list order
    std::string totalLine;                  // "Total Unrealized P/L:..."
    std::vector<std::string> orderLines;    // one per pending order, in list order
    float equity = 0;                       // cash plus positions, in single precision
};

// Takes each lock only while walking its list, one after the other. A futures position
// counts by its open profit or loss, any other by its market value.
AccountSummary ComputeAccountSummary(const std::list<OpenPosition>& positions,
                                     std::recursive_mutex& positionsLock,
                                     const std::list<OpenOrder>& orders,
                                     std::recursive_mutex& ordersLock, float totalCashValue);

// The equity alone, as the summary computes it: for checks after every batch of ticks,
// which need no lines.
float ComputeEquity(const std::list<OpenPosition>& positions, std::recursive_mutex& positionsLock,
                    float totalCashValue);

std::string PositionLine(const OpenPosition& position);
std::string OrderLine(const OpenOrder& order);
