#include "rules/CTabTrailingDlg.h"

#include "app/DialogUnits.h"
#include "app/Prompt.h"
#include "rules/GuardLevels.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

CTabTrailingDlg::CTabTrailingDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("trailingStopPage"));
    setProperty("controlId", kTemplate);
    const DialogUnits du(this);
    resize(du.Size(237, 55));

    auto* distanceLabel = new QLabel(QStringLiteral("Trailing Stop:"), this);
    distanceLabel->setObjectName(QStringLiteral("trailingStopLabel"));
    du.Place(distanceLabel, 37, 7, 47, 13);

    distanceBox = new QLineEdit(QStringLiteral("0"), this);
    distanceBox->setObjectName(QStringLiteral("trailingDistanceBox"));
    distanceBox->setProperty("controlId", kDistanceBox);
    distanceBox->setAccessibleName(distanceLabel->text());
    distanceLabel->setBuddy(distanceBox);
    du.Place(distanceBox, 85, 5, 53, 15);

    baseCurrencyRadio = new QRadioButton(QStringLiteral("Base Currency"), this);
    baseCurrencyRadio->setObjectName(QStringLiteral("trailingBaseCurrencyRadio"));
    baseCurrencyRadio->setProperty("controlId", kBaseCurrencyRadio);
    baseCurrencyRadio->setAccessibleName(baseCurrencyRadio->text());
    du.Place(baseCurrencyRadio, 145, 2, 58, 10);

    percentRadio = new QRadioButton(QStringLiteral("Percent"), this);
    percentRadio->setObjectName(QStringLiteral("trailingPercentRadio"));
    percentRadio->setProperty("controlId", kPercentRadio);
    percentRadio->setAccessibleName(percentRadio->text());
    du.Place(percentRadio, 145, 14, 40, 10);

    unitGroup_ = new QButtonGroup(this);
    unitGroup_->addButton(baseCurrencyRadio, 0);
    unitGroup_->addButton(percentRadio, 1);
    baseCurrencyRadio->setChecked(true);

    auto* stopLabel = new QLabel(QStringLiteral("Acct Stop:"), this);
    stopLabel->setObjectName(QStringLiteral("acctStopLabel"));
    stopLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    du.Place(stopLabel, 34, 26, 47, 13);

    stopBox = new QLineEdit(this);
    stopBox->setObjectName(QStringLiteral("trailingStopLevelBox"));
    stopBox->setProperty("controlId", kStopBox);
    stopBox->setReadOnly(true);
    stopBox->setAccessibleName(stopLabel->text());
    stopLabel->setBuddy(stopBox);
    du.Place(stopBox, 85, 23, 53, 15);

    engageButton = new QPushButton(QStringLiteral("Engage"), this);
    engageButton->setObjectName(QStringLiteral("trailingEngageButton"));
    engageButton->setProperty("controlId", kEngageButton);
    engageButton->setAccessibleName(engageButton->text());
    engageButton->setAutoDefault(false);
    du.Place(engageButton, 88, 39, 61, 14);

    connect(distanceBox, &QLineEdit::textEdited, this, [this] { OnPreview(); });
    connect(unitGroup_, &QButtonGroup::idClicked, this, [this] { OnPreview(); });
    connect(engageButton, &QPushButton::clicked, this, [this] { OnBnClickedEngage(); });
}

bool CTabTrailingDlg::ReadFields() {
    float value = distance;
    if (!ReadDecimalNumber(distanceBox->text().toStdString(), value)) {
        if (prompt != nullptr) prompt->Tell("Please enter a number.");
        return false;
    }
    if (value < 0 || value > 1000000) {
        if (prompt != nullptr) prompt->Tell("Please enter a number between 0 and 1000000.");
        return false;
    }
    distance = value;
    unit = unitGroup_->checkedId() == UNIT_PERCENT ? UNIT_PERCENT : UNIT_BASE_CURRENCY;
    return true;
}

void CTabTrailingDlg::WriteFields() {
    const QString text = QString::fromStdString(DecimalText(distance));
    if (distanceBox->text() != text) distanceBox->setText(text);
    (unit == UNIT_PERCENT ? percentRadio : baseCurrencyRadio)->setChecked(true);
}

void CTabTrailingDlg::OnPreview() {
    std::lock_guard lock(lock_);
    if (!ReadFields()) return;
    shownStop = TrailingStopPreview(equity, distance, unit);
    stopBox->setText(QString::fromStdString(FormatLevel(shownStop)));
    // The distance box keeps what is being typed: rewriting it would eat a trailing point.
    (unit == UNIT_PERCENT ? percentRadio : baseCurrencyRadio)->setChecked(true);
}

void CTabTrailingDlg::ShowStopLevel(float level) {
    if (!engaged) return;
    std::lock_guard lock(lock_);
    shownStop = level;
    stopBox->setText(QString::fromStdString(FormatLevel(level)));
    WriteFields();
}

void CTabTrailingDlg::SetControlsEnabled(bool enabled) {
    distanceBox->setEnabled(enabled);
    baseCurrencyRadio->setEnabled(enabled);
    percentRadio->setEnabled(enabled);
}

void CTabTrailingDlg::OnBnClickedEngage() {
    if (prompt == nullptr || !ReadFields()) return;
    if (engaged) {
        if (!prompt->Ask("Do you want to disengage the trailing stop?")) return;
        engaged = false;
        engageButton->setText(QStringLiteral("Engage"));
        SetControlsEnabled(true);
        return;
    }
    if (!connected) {
        prompt->Tell("You are not connected to TWS");
        return;
    }
    if (const auto refusal = EngageRefusal(distance, unit)) {
        prompt->Tell(*refusal);
        return;
    }
    if (!prompt->Ask("Do you want to engage the trailing stop?")) return;
    engaged = true;
    engageButton->setText(QStringLiteral("Disengage"));
    SetControlsEnabled(false);
}
