/*
 * Runs the page where a trailing distance and its unit are entered and engaged. User edits go
 * through OnPreview, which shows the stop for the current equity, while ShowStopLevel displays a
 * level handed to it once engaged. Both the preview and the Engage button first pass through
 * ReadFields, and a refused entry leaves distance and unit at their last accepted values. The
 * preview and the stop display share lock_ around shownStop and the stop box.
 */
#include "rules/CTabTrailingDlg.h"

#include "app/DialogUnits.h"
#include "app/Prompt.h"
#include "rules/EquityGuardPage.h"
#include "rules/GuardLevels.h"

#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

CTabTrailingDlg::CTabTrailingDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("trailingStopPage"));
    setProperty("controlId", kTemplate);
    const DialogUnits du(this);
    resize(du.Size(237, 55));

    const EquityGuardControls c = LayOutEquityGuardPage(
        this,
        {"trailing", QStringLiteral("Trailing Stop:"), "trailingStopLabel", "trailingDistanceBox",
         kDistanceBox, 2, kBaseCurrencyRadio, kPercentRadio, QStringLiteral("Acct Stop:"),
         "acctStopLabel", "trailingStopLevelBox", kStopBox, kEngageButton});
    distanceBox = c.amountBox;
    baseCurrencyRadio = c.baseCurrencyRadio;
    percentRadio = c.percentRadio;
    unitGroup_ = c.unitGroup;
    stopBox = c.levelBox;
    engageButton = c.engageButton;

    // textEdited and idClicked come from the user's actions and not from setText or setChecked, so
    // WriteFields does not set off a preview.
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
    // Both bounds are accepted, so 0 passes here; EngageRefusal is asked only when engaging.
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
    // Setting even the same text would move the cursor to the end and drop the selection.
    if (distanceBox->text() != text) distanceBox->setText(text);
    (unit == UNIT_PERCENT ? percentRadio : baseCurrencyRadio)->setChecked(true);
}

void CTabTrailingDlg::OnPreview() {
    // Held while ReadFields may show a notice. The mutex is recursive, so the same thread can
    // enter ShowStopLevel meanwhile without a deadlock.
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
    // Uses the distance and unit that ReadFields has just stored from the controls.
    if (const auto refusal = EngageRefusal(distance, unit)) {
        prompt->Tell(*refusal);
        return;
    }
    if (!prompt->Ask("Do you want to engage the trailing stop?")) return;
    engaged = true;
    engageButton->setText(QStringLiteral("Disengage"));
    SetControlsEnabled(false);
}
