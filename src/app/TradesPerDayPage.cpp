/*
 * Edits the daily trade limit and the time at which the day begins, and shows the day's count or
 * lock. Typing in the limit box runs ReadFields, which stores values in the guard only if the
 * limit reads. ShowEngaged locks or unlocks the fields and then calls ShowChecked for the state
 * line; ShowChecked calls ShowEngaged in turn when the fields no longer match the guard's engaged
 * state.
 */
#include "app/TradesPerDayPage.h"

#include "rules/SavedValues.h"
#include "rules/TradesPerDayGuard.h"
#include "ui/FieldNotice.h"
#include "ui/Named.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTime>
#include <QTimeEdit>

using namespace rules;
using namespace ui;

namespace app {

// The constructor neither locks the fields nor fills the state line; both wait for ShowGuard or
// ShowChecked.
TradesPerDayPage::TradesPerDayPage(TradesPerDayGuard& guard, const AccountView& account,
                                   Prompt& prompt, QWidget* parent)
    : GuardPage(guard, account, prompt, parent), guard_(guard) {
    setObjectName(QStringLiteral("tradesPerDayPage"));
    setProperty("controlId", kTemplate);

    const QString limitText = QStringLiteral("Trades a day (fills that open or add):");
    auto* limitLabel = Named(new QLabel(limitText, this), "tradesPerDayLimitLabel", 0, limitText);
    limitBox = Named(new QLineEdit(this), "tradesPerDayLimitBox", kLimitBox, limitLabel);
    limitNotice = new FieldNotice({QString::fromLatin1(kNotACount)},
                                  QStringLiteral("tradesPerDayLimitNotice"),
                                  QStringLiteral("Trades a day"), this);
    const QString resetText = QStringLiteral("Reset At:");
    auto* resetLabel = Named(new QLabel(resetText, this), "tradesPerDayResetLabel", 0, resetText);
    resetPicker = Named(new QTimeEdit(this), "tradesPerDayResetPicker", kResetPicker, resetLabel);
    resetPicker->setDisplayFormat(QStringLiteral("HH:mm"));
    stateLabel = Named(new QLabel(this), "tradesPerDayState", 0, QStringLiteral("Trades today"));
    SetEngageButton(
        TemplateButton(this, QStringLiteral("Engage"), "tradesPerDayEngageButton", kEngageButton));

    auto* grid = new QGridLayout(this);
    grid->addWidget(limitLabel, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(limitBox, 0, 1);
    grid->addWidget(limitNotice, 1, 1);
    grid->addWidget(resetLabel, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(resetPicker, 2, 1, Qt::AlignLeft);
    grid->addWidget(engageButton, 3, 0, 1, 2, Qt::AlignHCenter);
    grid->addWidget(stateLabel, 4, 0, 1, 2);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(5, 1);

    connect(limitBox, &QLineEdit::textChanged, this, [this] { ReadFields(); });
    WriteFields();
}

bool TradesPerDayPage::ReadFields() {
    const auto limit = ReadSavedInteger(limitBox->text().toStdString(), 1, 100000);
    limitNotice->Say(limit ? QString() : QString::fromLatin1(kNotACount));
    // Text that does not read, such as a box emptied to type a new number, leaves the guard's last
    // limit and reset minute as they were.
    if (!limit) return false;
    guard_.limit = static_cast<int>(*limit);
    const QTime t = resetPicker->time();
    // Minutes since midnight: 17:30 gives 17 * 60 + 30 = 1050.
    guard_.resetMinute = t.hour() * 60 + t.minute();
    return true;
}

void TradesPerDayPage::WriteFields() {
    limitBox->setText(QString::number(guard_.limit));
    resetPicker->setTime(QTime(guard_.resetMinute / 60, guard_.resetMinute % 60));
    limitNotice->Say(QString());
}

void TradesPerDayPage::ShowGuard() {
    WriteFields();
    ShowEngaged(guard_.engaged);
}

void TradesPerDayPage::ShowChecked() {
    // The box's enabled state tells what the page last showed, so a change of the guard's engaged
    // state that did not pass through ShowEngaged is caught here.
    if (guard_.engaged != !limitBox->isEnabled()) ShowEngaged(guard_.engaged);
    QString text;
    // The lock is tested first, so its text takes the place of the count even while the guard is
    // engaged. With neither a lock nor an engaged guard the line is emptied.
    if (guard_.HoldsLock())
        text = QStringLiteral("Locked until %1: closing only")
                   .arg(QString::fromStdString(guard_.LockEndText()));
    else if (guard_.engaged)
        text = QStringLiteral("%1 of %2 trades today").arg(guard_.trades).arg(guard_.limit);
    stateLabel->setText(text);
}

std::string TradesPerDayPage::EngageQuestion(const rules::EngageContext&,
                                             std::optional<double>) const {
    return "Do you want to engage the trades per day limit at " + std::to_string(guard_.limit) +
           " trades a day?";
}

void TradesPerDayPage::ShowEngaged(bool engaged) {
    TitleEngageButton(engaged);
    limitBox->setEnabled(!engaged);
    resetPicker->setEnabled(!engaged);
    // This must come after the box is enabled or disabled. ShowChecked compares the box with the
    // guard and calls back here on a mismatch, so if called earlier the two could call each other
    // without end.
    ShowChecked();
}

} // namespace app
