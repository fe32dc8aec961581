/*
 * Shows the caps on the size of a single order, one by quantity and one by value, and passes them
 * to the guard. ReadFields() parses both boxes and stores the caps only when both read, and each
 * box has a notice under it for input that does not. An empty box means no cap, which the guard
 * holds as 0. While the guard is engaged the boxes are disabled.
 */
#include "app/OrderSizePage.h"

#include "broker/NumberText.h"
#include "rules/GuardNumbers.h"
#include "rules/OrderSizeGuard.h"
#include "rules/PositionCapGuard.h"
#include "ui/FieldNotice.h"
#include "ui/Named.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace rules;
using namespace ui;

namespace app {

namespace {

// Both notices are made with this text and later say it, so it is kept in one place.
constexpr const char* kNotANumber = "Please enter a number.";

// Empty is none, as 0 is.
bool ReadCap(const QLineEdit* box, double& value) {
    const QString text = box->text().trimmed();
    // Set first, so an empty box gives 0. After a false return the value may hold a rejected
    // number and must not be used.
    value = 0;
    // "-5" parses as a number but fails the second test, so a negative cap is refused like text
    // that is no number.
    return text.isEmpty() || (ReadDecimalNumber(text.toStdString(), value) && value >= 0);
}

// The reverse of ReadCap(): 0 becomes an empty box, which reads as 0 again, so "no cap" is never
// shown as a number.
QString CapText(double value) {
    return value > 0 ? QString::fromStdString(DecimalText(value)) : QString();
}

} // namespace

OrderSizePage::OrderSizePage(OrderSizeGuard& guard, const AccountView& account, Prompt& prompt,
                             QWidget* parent)
    : GuardPage(guard, account, prompt, parent), guard_(guard) {
    setObjectName(QStringLiteral("orderSizePage"));
    setProperty("controlId", kTemplate);

    const QString quantityText = QStringLiteral("Largest order (quantity):");
    auto* quantityLabel =
        Named(new QLabel(quantityText, this), "orderSizeQuantityLabel", 0, quantityText);
    quantityBox = Named(new QLineEdit(this), "orderSizeQuantityBox", kQuantityBox, quantityLabel);
    quantityNotice = new FieldNotice({QString::fromLatin1(kNotANumber)},
                                     QStringLiteral("orderSizeQuantityNotice"),
                                     QStringLiteral("Largest order (quantity)"), this);
    const QString valueText = QStringLiteral("Largest order (value in the base currency):");
    auto* valueLabel = Named(new QLabel(valueText, this), "orderSizeValueLabel", 0, valueText);
    valueBox = Named(new QLineEdit(this), "orderSizeValueBox", kValueBox, valueLabel);
    valueNotice =
        new FieldNotice({QString::fromLatin1(kNotANumber)}, QStringLiteral("orderSizeValueNotice"),
                        QStringLiteral("Largest order (value)"), this);
    // Must come before the grid, which places engageButton.
    SetEngageButton(
        TemplateButton(this, QStringLiteral("Engage"), "orderSizeEngageButton", kEngageButton));

    auto* grid = new QGridLayout(this);
    grid->addWidget(quantityLabel, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(quantityBox, 0, 1);
    grid->addWidget(quantityNotice, 1, 1);
    grid->addWidget(valueLabel, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(valueBox, 2, 1);
    grid->addWidget(valueNotice, 3, 1);
    grid->addWidget(engageButton, 4, 0, 1, 2, Qt::AlignHCenter);
    // Column 2 and row 5 are empty and take the spare room, which keeps the fields together at the
    // top left.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(5, 1);

    connect(quantityBox, &QLineEdit::textChanged, this, [this] { ReadFields(); });
    connect(valueBox, &QLineEdit::textChanged, this, [this] { ReadFields(); });
    WriteFields();
}

bool OrderSizePage::ReadFields() {
    double quantity = 0, value = 0;
    // Both boxes are read before either result is tested, so two bad entries get their notices at
    // the same time.
    const bool quantityReads = ReadCap(quantityBox, quantity);
    const bool valueReads = ReadCap(valueBox, value);
    quantityNotice->Say(quantityReads ? QString() : QString::fromLatin1(kNotANumber));
    valueNotice->Say(valueReads ? QString() : QString::fromLatin1(kNotANumber));
    // One bad box holds back both caps, so the guard never gets half of an entry.
    if (!quantityReads || !valueReads) return false;
    guard_.quantity = quantity;
    guard_.value = value;
    return true;
}

void OrderSizePage::WriteFields() {
    quantityBox->setText(CapText(guard_.quantity));
    valueBox->setText(CapText(guard_.value));
    quantityNotice->Say(QString());
    valueNotice->Say(QString());
}

void OrderSizePage::ShowGuard() {
    WriteFields();
    ShowEngaged(guard_.engaged);
}

// Names only the caps that are set, the quantity first; the comma is added only when a quantity
// stands before the value.
std::string OrderSizePage::EngageQuestion(const rules::EngageContext&,
                                          std::optional<double>) const {
    std::string cap;
    if (guard_.quantity > 0) cap = broker::QuantityText(guard_.quantity);
    if (guard_.value > 0) cap += (cap.empty() ? "" : ", ") + FormatLevel(guard_.value);
    return "Do you want to engage the order size cap (" + cap + ")?";
}

// Disabling the boxes keeps the user from changing the caps while they are in force.
void OrderSizePage::ShowEngaged(bool engaged) {
    TitleEngageButton(engaged);
    quantityBox->setEnabled(!engaged);
    valueBox->setEnabled(!engaged);
}

} // namespace app
