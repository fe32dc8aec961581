/*
 * Lets the user edit the position caps in a fixed table of symbols and quantities, and carries
 * them to and from the guard. When a cell changes, all the rows are joined into one text for
 * ReadCapTable, and the guard is updated only if the whole table reads. In the other direction the
 * guard's caps fill the table with its signals off. ShowGuard does that and then locks or unlocks
 * the fields by the guard's engaged state.
 */
#include "app/PositionCapPage.h"

#include "rules/GuardNumbers.h"
#include "rules/OrderSizeGuard.h"
#include "rules/PositionCapGuard.h"
#include "ui/FieldNotice.h"
#include "ui/Named.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

using namespace rules;
using namespace ui;

namespace app {

PositionCapPage::PositionCapPage(PositionCapGuard& guard, const AccountView& account,
                                 Prompt& prompt, QWidget* parent)
    : GuardPage(guard, account, prompt, parent), guard_(guard) {
    setObjectName(QStringLiteral("positionCapPage"));
    setProperty("controlId", kTemplate);

    const QString text = QStringLiteral("Largest position per symbol (\"any\" for the others):");
    auto* label = Named(new QLabel(text, this), "positionCapLabel", 0, text);
    capTable = Named(new QTableWidget(kRows, 2, this), "positionCapTable", kCapTable, label);
    capTable->setHorizontalHeaderLabels({QStringLiteral("Symbol"), QStringLiteral("Cap")});
    capTable->horizontalHeader()->setStretchLastSection(true);
    capTable->verticalHeader()->setVisible(false);
    // A QTableWidget cell has no item until one is set, and item() then returns null. ReadFields
    // and WriteFields use the items unchecked, so all of them must exist before either runs.
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < 2; ++c)
            capTable->setItem(r, c, new QTableWidgetItem());
    capNotice = new FieldNotice({QString::fromLatin1(kBadRow)}, QStringLiteral("positionCapNotice"),
                                QStringLiteral("Position caps"), this);
    const QString reduce =
        QStringLiteral("Bring a position past its cap back to it with a market order");
    reduceCheck =
        Named(new QCheckBox(reduce, this), "positionCapReduceCheck", kReduceCheck, reduce);
    SetEngageButton(
        TemplateButton(this, QStringLiteral("Engage"), "positionCapEngageButton", kEngageButton));

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(capTable, 1, 0);
    grid->addWidget(capNotice, 2, 0);
    grid->addWidget(reduceCheck, 3, 0);
    grid->addWidget(engageButton, 4, 0, Qt::AlignHCenter);
    grid->setColumnStretch(1, 1);

    connect(capTable, &QTableWidget::itemChanged, this, [this] { ReadFields(); });
    WriteFields();
}

bool PositionCapPage::ReadFields() {
    std::string table;
    for (int r = 0; r < kRows; ++r) {
        const QString symbol = capTable->item(r, 0)->text().trimmed();
        const QString cap = capTable->item(r, 1)->text().trimmed();
        // Blank rows are skipped, so gaps do no harm: AAPL with 100, a blank row, then any with 50
        // gives "AAPL:100|any:50". A symbol alone gives "AAPL:x", which keeps the row in the text
        // instead of dropping it.
        if (symbol.isEmpty() && cap.isEmpty()) continue;
        // A row that does not read makes the whole table not read below.
        table += (table.empty() ? "" : "|") + symbol.toStdString() + ":" +
                 (cap.isEmpty() ? std::string("x") : cap.toStdString());
    }
    const auto caps = ReadCapTable(table);
    capNotice->Say(caps ? QString() : QString::fromLatin1(kBadRow));
    if (!caps) return false;
    // Both settings are stored only once the table has read, so a half-typed row leaves the guard
    // with its last good caps and option.
    guard_.caps = *caps;
    guard_.reduceToCap = reduceCheck->isChecked();
    return true;
}

void PositionCapPage::WriteFields() {
    // Without this, setText would run ReadFields, which replaces guard_.caps while the loop is
    // still copying from it, and caps not yet written to the table could be lost.
    const QSignalBlocker quiet(capTable);
    for (int r = 0; r < kRows; ++r) {
        const bool row = r < static_cast<int>(guard_.caps.size());
        capTable->item(r, 0)->setText(row ? QString::fromStdString(guard_.caps[r].symbol)
                                          : QString());
        capTable->item(r, 1)->setText(
            row ? QString::fromStdString(DecimalText(guard_.caps[r].quantity)) : QString());
    }
    reduceCheck->setChecked(guard_.reduceToCap);
    capNotice->Say(QString());
}

void PositionCapPage::ShowGuard() {
    WriteFields();
    ShowEngaged(guard_.engaged);
}

std::string PositionCapPage::EngageQuestion(const rules::EngageContext&,
                                            std::optional<double>) const {
    // The caps named are the guard's, the last that read, not the raw text of the table.
    return "Do you want to engage the position cap (" + CapTableWords(guard_.caps) + ")?";
}

void PositionCapPage::ShowEngaged(bool engaged) {
    TitleEngageButton(engaged);
    capTable->setEnabled(!engaged);
    reduceCheck->setEnabled(!engaged);
}

} // namespace app
