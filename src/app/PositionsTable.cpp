/*
 * Turns the broker's position rows into table rows and shows them above a line with the total
 * unrealized profit or loss. PositionsPanel::Show hands the positions to its model, which builds
 * the rows afresh, and then updates the label. Row supplies each column twice, as a cell and as a
 * sort key, and PnLColour colours the profit column and the total by the same rule.
 */
#include "app/PositionsTable.h"

#include "ui/MoneyText.h"
#include "ui/Named.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

using namespace broker;
using namespace ui;

namespace app {

namespace {

// The order must match PositionsModel::Column and both lists in Row, since cells and headings are
// paired by position.
std::vector<TableColumn> Columns() {
    return {
        {QStringLiteral("Account")},
        {QStringLiteral("Symbol")},
        {QStringLiteral("Type")},
        {QStringLiteral("Quantity"), true},
        {QStringLiteral("Avg Cost"), true},
        {QStringLiteral("Price"), true},
        {QStringLiteral("Market Value"), true},
        {QStringLiteral("Unrealized P/L"), true},
        {QStringLiteral("Price source")},
        {QStringLiteral("Currency")},
        {QStringLiteral("Valued by")},
    };
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

TableRow Row(const PositionRow& p) {
    TableRow row;
    row.key = p.key;
    row.line = Text(p.line);
    const QString account = Text(p.account);
    const QString symbol = Text(p.symbol);
    const QString type = Text(p.type);
    const QString source = Text(p.source);
    const QString currency = Text(p.currency);
    const QString valuedBy = Text(p.valuedBy);
    row.cells = {account,
                 symbol,
                 type,
                 QuantityCell(p.quantity),
                 MoneyText(p.averageCost),
                 MoneyText(p.price),
                 MoneyText(p.marketValue),
                 MoneyText(p.unrealizedPnL),
                 source,
                 currency,
                 valuedBy};
    // The amounts go in as numbers, not as the text shown: compared as text, "10.00" would come
    // before "9.00".
    row.sortKeys = {account,       symbol,          type,   p.quantity, p.averageCost, p.price,
                    p.marketValue, p.unrealizedPnL, source, currency,   valuedBy};
    // kValuedBy is the last column, so this makes one entry per column, 11 in all. A column added
    // after it must take its place here.
    row.colours.resize(static_cast<std::size_t>(PositionsModel::kValuedBy) + 1);
    row.colours[PositionsModel::kUnrealizedPnL] = PnLColour(p.unrealizedPnL);
    return row;
}

} // namespace

PositionsModel::PositionsModel(QObject* parent) : AccountTableModel(Columns(), parent) {}

void PositionsModel::SetPositions(const std::vector<PositionRow>& positions) {
    std::vector<TableRow> rows;
    rows.reserve(positions.size());
    for (const PositionRow& p : positions)
        rows.push_back(Row(p));
    SetRows(std::move(rows));
}

// An amount of 0.004 gets the invalid colour, while 0.005 is already a gain. NaN gets the invalid
// colour too, since both comparisons are false for it.
QColor PnLColour(double amount) {
    // The colour goes with the amount shown, to the cent.
    if (amount >= 0.005) return GainColour();
    if (amount <= -0.005) return LossColour();
    return {};
}

PositionsPanel::PositionsPanel(QWidget* parent)
    : QWidget(parent), view_(new AccountTableView(new PositionsModel, this)),
      total_(Named(new QLabel(this), "totalPnLLabel", 0, QString())) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(view_, 1);
    layout->addWidget(total_);
    Show({}, 0);
}

// The cast relies on the constructor having given the view a PositionsModel.
PositionsModel* PositionsPanel::Model() const {
    return static_cast<PositionsModel*>(view_->Source());
}

void PositionsPanel::Show(const std::vector<PositionRow>& positions, double totalPnL) {
    Model()->SetPositions(positions);
    const QString text = QStringLiteral("Total Unrealized P/L: ") + MoneyText(totalPnL);
    // A refresh with an unchanged total leaves the label alone. The accessible name is set along
    // with the text so that the two agree.
    if (total_->text() != text) {
        total_->setText(text);
        total_->setAccessibleName(text);
    }
    // Only the text's colour is ours; the rest follows the window's palette.
    if (const QColor colour = PnLColour(totalPnL); colour != totalColour_) {
        // A fresh palette sets no colours of its own, so when the total returns to 0.00 the label
        // goes back to the inherited text colour. From -3.00 to -4.00 the colour stays the same
        // and the palette is not touched.
        QPalette palette;
        if (colour.isValid()) palette.setColor(QPalette::WindowText, colour);
        total_->setPalette(palette);
        totalColour_ = colour;
    }
}

} // namespace app
