#pragma once

#include "app/AccountTable.h"
#include "broker/AccountSummary.h"

#include <QColor>
#include <QWidget>

#include <vector>

class QLabel;

namespace app {

// The open positions, one row per held contract in each account.
class PositionsModel : public AccountTableModel {
public:
    enum Column {
        kAccount,
        kSymbol,
        kType,
        kQuantity,
        kAvgCost,
        kPrice,
        kMarketValue,
        kUnrealizedPnL,
        kSource,
        kCurrency, // the contract's: its prices and values are in it
        kValuedBy, // ticks, TWS updates or the cash balance
    };

    explicit PositionsModel(QObject* parent = nullptr);
    void SetPositions(const std::vector<broker::PositionRow>& positions);
};

// A profit shows green and a loss red; an amount that shows as 0.00 neither.
QColor PnLColour(double amount);

// The positions table with the total unrealized profit or loss under it.
class PositionsPanel : public QWidget {
public:
    explicit PositionsPanel(QWidget* parent);

    AccountTableView* View() const { return view_; }
    PositionsModel* Model() const;
    QLabel* TotalLabel() const { return total_; }
    // `totalPnL` is the summary's, over the same positions.
    void Show(const std::vector<broker::PositionRow>& positions, double totalPnL);

private:
    AccountTableView* view_;
    QLabel* total_;
    QColor totalColour_; // invalid: the palette's own
};

} // namespace app
