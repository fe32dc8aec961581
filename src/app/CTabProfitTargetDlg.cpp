/*
 * Adds the options of a lock after a hit to the common equity guard page. The base class gets the
 * ids and texts and handles the distance and the level; this class extends its read, write and
 * show methods, calling the base version first. The check boxes and the reset time go into the
 * guard through ReadFields and come back through WriteFields, while the lock label is filled from
 * the guard's present state.
 */
#include "app/CTabProfitTargetDlg.h"

#include "rules/ProfitTargetGuard.h"
#include "rules/ResetTimes.h"
#include "ui/FieldNotice.h"
#include "ui/MoneyText.h"
#include "ui/Named.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTime>
#include <QTimeEdit>

using namespace rules;
using namespace ui;

namespace app {

CTabProfitTargetDlg::CTabProfitTargetDlg(ProfitTargetGuard& guard, const AccountView& account,
                                         Prompt& prompt, QWidget* parent)
    : EquityGuardPage({kTemplate, "profitTargetPage", "profit", QStringLiteral("Profit Target:"),
                       "profitTargetLabel", "profitAmountBox", kAmountBox, "profitDistanceNotice",
                       kBaseCurrencyRadio, kPercentRadio, QStringLiteral("Acct Target:"),
                       "acctTargetLabel", "profitTargetLevelBox", kTargetBox, kEngageButton,
                       "Do you want to disengage the equity profit target?"},
                      guard, account, prompt, parent),
      guard_(guard) {
    const QString reset = QStringLiteral("Reset At:");
    auto* resetLabel = Named(new QLabel(reset, this), "profitResetLabel", 0, reset);
    resetPicker = Named(new QTimeEdit(this), "profitResetPicker", kResetPicker, resetLabel);
    resetPicker->setDisplayFormat(QStringLiteral("HH:mm"));
    const QString flat = QStringLiteral("Flat until the reset");
    flatBox = Named(new QCheckBox(flat, this), "profitFlatBox", kFlatBox, flat);
    const QString block = QStringLiteral("Liquidate and block");
    blockBox = Named(new QCheckBox(block, this), "profitBlockBox", kBlockBox, block);
    lockLabel =
        Named(new RoomLabel({QString::fromStdString(ProfitTargetGuard().LockedText())}, this),
              "profitLockLabel", kLockLabel, QString());

    // The lock's options under the target, as on the loss limits' pages.
    const int row = AddRows(3);
    grid_->addWidget(resetLabel, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid_->addWidget(resetPicker, row, 1, Qt::AlignLeft);
    auto* options = new QHBoxLayout;
    options->addWidget(flatBox);
    options->addWidget(blockBox);
    options->addStretch();
    grid_->addLayout(options, row + 1, 1, 1, 3);
    grid_->addWidget(lockLabel, row + 2, 1, 1, 3);

    WriteFields();
    // The base constructor ran before these controls existed and could not reach this class's
    // overrides, so the fields and their enabled state are set here. The toggle handler is
    // connected afterwards and does not run for this first fill.
    ShowEngaged(guard_.engaged);
    connect(flatBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) blockBox->setChecked(false);
        EnableLockOptions();
    });
}

bool CTabProfitTargetDlg::ReadFields() {
    // When the base refuses its entries, the lock's options in the guard stay as they were.
    if (!EquityGuardPage::ReadFields()) return false;
    const QTime t = resetPicker->time();
    // Minutes since midnight: 17:30 gives 17 * 60 + 30 = 1050.
    guard_.resetMinute = t.hour() * 60 + t.minute();
    guard_.flatUntilReset = flatBox->isChecked();
    // Blocking has no meaning without the lock, so it is stored only together with it.
    guard_.block = guard_.flatUntilReset && blockBox->isChecked();
    return true;
}

void CTabProfitTargetDlg::WriteFields() {
    EquityGuardPage::WriteFields();
    // 1050 gives back 17:30; the % 24 turns 1440 into 00:00 rather than an invalid time.
    resetPicker->setTime(QTime(guard_.resetMinute / 60 % 24, guard_.resetMinute % 60));
    flatBox->setChecked(guard_.flatUntilReset);
    blockBox->setChecked(guard_.flatUntilReset && guard_.block);
}

void CTabProfitTargetDlg::ShowChecked() {
    EquityGuardPage::ShowChecked();
    ShowLock();
}

void CTabProfitTargetDlg::ShowEngaged(bool engaged) {
    EquityGuardPage::ShowEngaged(engaged);
    flatBox->setEnabled(!engaged);
    EnableLockOptions();
    ShowLock();
}

void CTabProfitTargetDlg::EnableLockOptions() {
    // Asks the guard and the box directly, so both the toggle handler and ShowEngaged can call
    // this without passing a state.
    const bool editable = !guard_.engaged && flatBox->isChecked();
    resetPicker->setEnabled(editable);
    blockBox->setEnabled(editable);
}

void CTabProfitTargetDlg::ShowLock() {
    const QString text =
        guard_.HoldsLock() ? QString::fromStdString(guard_.LockedText()) : QString();
    lockLabel->setText(text);
    // A screen reader hears the lock as it is, also when there is none.
    lockLabel->setAccessibleName(text.isEmpty() ? QStringLiteral("Not locked") : text);
}

std::string CTabProfitTargetDlg::LockSentence() const {
    // The text starts with a blank because it follows another sentence; without the lock nothing
    // is added.
    if (!guard_.flatUntilReset) return {};
    return " Then the account is kept flat until " + guard_.LockEndText() +
           (guard_.block ? ", and the target cannot be disengaged before then." : ".");
}

} // namespace app
