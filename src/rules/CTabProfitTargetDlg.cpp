#include "rules/CTabProfitTargetDlg.h"

#include "app/DialogUnits.h"
#include "app/Prompt.h"
#include "rules/EquityGuardPage.h"
#include "rules/GuardLevels.h"

#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

CTabProfitTargetDlg::CTabProfitTargetDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("profitTargetPage"));
    setProperty("controlId", kTemplate);
    const DialogUnits du(this);
    resize(du.Size(237, 55));

    const EquityGuardControls c = LayOutEquityGuardPage(
        this, {"profit", QStringLiteral("Profit Target:"), "profitTargetLabel", "profitAmountBox",
               kAmountBox, 5, kBaseCurrencyRadio, kPercentRadio, QStringLiteral("Acct Target:"),
               "acctTargetLabel", "profitTargetLevelBox", kTargetBox, kEngageButton});
    amountBox = c.amountBox;
    baseCurrencyRadio = c.baseCurrencyRadio;
    percentRadio = c.percentRadio;
    unitGroup_ = c.unitGroup;
    targetBox = c.levelBox;
    engageButton = c.engageButton;

    connect(amountBox, &QLineEdit::textEdited, this, [this] { OnAmountChanged(); });
    connect(unitGroup_, &QButtonGroup::idClicked, this, [this] { OnAmountChanged(); });
    connect(engageButton, &QPushButton::clicked, this, [this] { OnBnClickedEngage(); });
}

bool CTabProfitTargetDlg::ReadFields() {
    float value = amount;
    if (!ReadDecimalNumber(amountBox->text().toStdString(), value)) {
        if (prompt != nullptr) prompt->Tell("Please enter a number.");
        return false;
    }
    amount = value;
    unit = unitGroup_->checkedId() == UNIT_PERCENT ? UNIT_PERCENT : UNIT_BASE_CURRENCY;
    return true;
}

void CTabProfitTargetDlg::WriteFields() {
    const QString text = QString::fromStdString(DecimalText(amount));
    if (amountBox->text() != text) amountBox->setText(text);
    (unit == UNIT_PERCENT ? percentRadio : baseCurrencyRadio)->setChecked(true);
}

void CTabProfitTargetDlg::OnAmountChanged() {
    if (!ReadFields()) return;
    target = ProfitTargetLevel(equity, amount, unit);
    targetBox->setText(QString::fromStdString(FormatLevel(target)));
    // The amount box keeps what is being typed: rewriting it would eat a trailing point.
    (unit == UNIT_PERCENT ? percentRadio : baseCurrencyRadio)->setChecked(true);
}

void CTabProfitTargetDlg::ShowTargetLevel(float level) {
    if (!engaged) return;
    target = level;
    targetBox->setText(QString::fromStdString(FormatLevel(level)));
    WriteFields();
}

void CTabProfitTargetDlg::SetControlsEnabled(bool enabled) {
    amountBox->setEnabled(enabled);
    baseCurrencyRadio->setEnabled(enabled);
    percentRadio->setEnabled(enabled);
}

void CTabProfitTargetDlg::OnBnClickedEngage() {
    if (prompt == nullptr || !ReadFields()) return;
    if (engaged) {
        if (!prompt->Ask("Do you want to disengage the equity profit target?")) return;
        engaged = false;
        engageButton->setText(QStringLiteral("Engage"));
        SetControlsEnabled(true);
        return;
    }
    if (!connected) {
        prompt->Tell("You are not connected to TWS");
        return;
    }
    if (const auto refusal = EngageRefusal(amount, unit)) {
        prompt->Tell(*refusal);
        return;
    }
    if (!prompt->Ask("Do you want to engage the equity profit target?")) return;
    engaged = true;
    engageButton->setText(QStringLiteral("Disengage"));
    SetControlsEnabled(false);
}
