#include "rules/CTabProfitTargetDlg.h"

#include "app/DialogUnits.h"
#include "app/Prompt.h"
#include "rules/GuardLevels.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

CTabProfitTargetDlg::CTabProfitTargetDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("profitTargetPage"));
    setProperty("controlId", kTemplate);
    const DialogUnits du(this);
    resize(du.Size(237, 55));

    auto* amountLabel = new QLabel(QStringLiteral("Profit Target:"), this);
    amountLabel->setObjectName(QStringLiteral("profitTargetLabel"));
    du.Place(amountLabel, 37, 7, 47, 13);

    amountBox = new QLineEdit(QStringLiteral("0"), this);
    amountBox->setObjectName(QStringLiteral("profitAmountBox"));
    amountBox->setProperty("controlId", kAmountBox);
    amountBox->setAccessibleName(amountLabel->text());
    amountLabel->setBuddy(amountBox);
    du.Place(amountBox, 85, 5, 53, 15);

    baseCurrencyRadio = new QRadioButton(QStringLiteral("Base Currency"), this);
    baseCurrencyRadio->setObjectName(QStringLiteral("profitBaseCurrencyRadio"));
    baseCurrencyRadio->setProperty("controlId", kBaseCurrencyRadio);
    baseCurrencyRadio->setAccessibleName(baseCurrencyRadio->text());
    du.Place(baseCurrencyRadio, 145, 5, 58, 10);

    percentRadio = new QRadioButton(QStringLiteral("Percent"), this);
    percentRadio->setObjectName(QStringLiteral("profitPercentRadio"));
    percentRadio->setProperty("controlId", kPercentRadio);
    percentRadio->setAccessibleName(percentRadio->text());
    du.Place(percentRadio, 145, 14, 40, 10);

    unitGroup_ = new QButtonGroup(this);
    unitGroup_->addButton(baseCurrencyRadio, 0);
    unitGroup_->addButton(percentRadio, 1);
    baseCurrencyRadio->setChecked(true);

    auto* targetLabel = new QLabel(QStringLiteral("Acct Target:"), this);
    targetLabel->setObjectName(QStringLiteral("acctTargetLabel"));
    targetLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    du.Place(targetLabel, 34, 26, 47, 13);

    targetBox = new QLineEdit(this);
    targetBox->setObjectName(QStringLiteral("profitTargetLevelBox"));
    targetBox->setProperty("controlId", kTargetBox);
    targetBox->setReadOnly(true);
    targetBox->setAccessibleName(targetLabel->text());
    targetLabel->setBuddy(targetBox);
    du.Place(targetBox, 85, 23, 53, 15);

    engageButton = new QPushButton(QStringLiteral("Engage"), this);
    engageButton->setObjectName(QStringLiteral("profitEngageButton"));
    engageButton->setProperty("controlId", kEngageButton);
    engageButton->setAccessibleName(engageButton->text());
    engageButton->setAutoDefault(false);
    du.Place(engageButton, 88, 39, 61, 14);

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
