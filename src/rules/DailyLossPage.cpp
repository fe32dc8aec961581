/*
 * Connects the daily loss limit's controls with the guard's DailyLossState, the one record they
 * read from and write to. ReadFields moves what the user entered into the guard; WriteFields and
 * ShowState bring the guard's values back to the screen. An edited limit reaches the guard at once
 * and previews a level, while engaging passes a chain of checks and a question before the guard
 * starts its day. The input controls are disabled while the limit is engaged, so the user cannot
 * edit the settings of a running limit.
 */
#include "rules/DailyLossPage.h"

#include "journal/Clock.h"
#include "rules/AccountView.h"
#include "rules/CConfirmActionDlg.h"
#include "rules/DailyLossGuard.h"
#include "rules/GuardNumbers.h"
#include "ui/DialogUnits.h"
#include "ui/Named.h"
#include "ui/Prompt.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QTimeEdit>

#include <chrono>

namespace {

QLabel* FieldLabel(QWidget* parent, const DialogUnits& du, const QString& text,
                   const char* objectName, int x, int y, int w) {
    auto* label = Named(new QLabel(text, parent), objectName, 0, text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    du.Place(label, x, y, w, 9);
    return label;
}

// Read-only rather than disabled, so the figure can still be focused, selected and copied.
QLineEdit* ReadOnlyBox(QWidget* parent, const DialogUnits& du, QLabel* label,
                       const char* objectName, int id, int x, int y, int w) {
    auto* box = Named(new QLineEdit(parent), objectName, id, label->text());
    box->setReadOnly(true);
    label->setBuddy(box);
    du.Place(box, x, y, w, 12);
    return box;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

DailyLossPage::DailyLossPage(DailyLossGuard& guard, const AccountView& account,
                             const journal::Clock& clock, Prompt& prompt, QWidget* parent)
    : QWidget(parent), guard_(guard), account_(account), clock_(clock), prompt_(prompt) {
    setObjectName(QStringLiteral("dailyLossPage"));
    setProperty("controlId", kTemplate);
    const DialogUnits du(this);
    resize(du.Size(237, 55));

    auto* limitLabel =
        FieldLabel(this, du, QStringLiteral("Loss Limit:"), "dailyLossLimitLabel", 2, 4, 40);
    limitBox = Named(new QLineEdit(QStringLiteral("0"), this), "dailyLossLimitBox", kLimitBox,
                     limitLabel->text());
    limitLabel->setBuddy(limitBox);
    du.Place(limitBox, 44, 2, 48, 12);

    baseCurrencyRadio =
        Named(new QRadioButton(QStringLiteral("Base Currency"), this), "dailyLossBaseCurrencyRadio",
              kBaseCurrencyRadio, QStringLiteral("Base Currency"));
    du.Place(baseCurrencyRadio, 96, 3, 66, 10);
    percentRadio = Named(new QRadioButton(QStringLiteral("Percent"), this), "dailyLossPercentRadio",
                         kPercentRadio, QStringLiteral("Percent"));
    du.Place(percentRadio, 164, 3, 44, 10);
    unitGroup_ = new QButtonGroup(this);
    // The button ids are the unit values themselves, so checkedId() in ReadFields gives the unit
    // directly.
    unitGroup_->addButton(baseCurrencyRadio, UNIT_BASE_CURRENCY);
    unitGroup_->addButton(percentRadio, UNIT_PERCENT);

    auto* resetLabel =
        FieldLabel(this, du, QStringLiteral("Reset At:"), "dailyLossResetLabel", 2, 18, 40);
    resetPicker =
        Named(new QTimeEdit(this), "dailyLossResetPicker", kResetPicker, resetLabel->text());
    resetPicker->setDisplayFormat(QStringLiteral("HH:mm"));
    resetLabel->setBuddy(resetPicker);
    du.Place(resetPicker, 44, 16, 48, 12);

    const QString flat = QStringLiteral("Flat until the reset");
    flatBox = Named(new QCheckBox(flat, this), "dailyLossFlatBox", kFlatBox, flat);
    du.Place(flatBox, 96, 17, 110, 10);

    startBox = ReadOnlyBox(
        this, du,
        FieldLabel(this, du, QStringLiteral("Day Start:"), "dailyLossStartLabel", 2, 32, 40),
        "dailyLossStartBox", kStartBox, 44, 30, 48);
    levelBox = ReadOnlyBox(
        this, du, FieldLabel(this, du, QStringLiteral("Level:"), "dailyLossLevelLabel", 94, 32, 26),
        "dailyLossLevelBox", kLevelBox, 122, 30, 50);
    distanceBox = ReadOnlyBox(
        this, du,
        FieldLabel(this, du, QStringLiteral("Distance:"), "dailyLossDistanceLabel", 2, 45, 40),
        "dailyLossDistanceBox", kDistanceBox, 44, 43, 48);

    lockLabel = Named(new QLabel(this), "dailyLossLockLabel", kLockLabel, QString());
    du.Place(lockLabel, 96, 45, 78, 9);
    SetLockText(QString());

    engageButton =
        TemplateButton(this, QStringLiteral("Engage"), "dailyLossEngageButton", kEngageButton);
    // In a dialog, an auto-default button is pressed by Enter; without this, Enter in the limit
    // box could start engaging.
    engageButton->setAutoDefault(false);
    du.Place(engageButton, 176, 40, 58, 14);

    WriteFields();
    ShowState();

    // textEdited and idClicked report only what the user does, so setText and setChecked in
    // WriteFields do not come back as edits. The reset time and the lock option have no handler:
    // ReadFields picks them up at the next limit edit or at Engage.
    connect(limitBox, &QLineEdit::textEdited, this, [this] { OnLimitChanged(); });
    connect(unitGroup_, &QButtonGroup::idClicked, this, [this] { OnLimitChanged(); });
    connect(engageButton, &QPushButton::clicked, this, [this] { OnBnClickedEngage(); });
}

// The limit is parsed before anything is stored, so text that is not a number leaves the whole
// guard state as it was.
bool DailyLossPage::ReadFields() {
    float limit = guard_.state.limit;
    if (!ReadDecimalNumber(limitBox->text().toStdString(), limit)) {
        prompt_.Tell("Please enter a number.");
        return false;
    }
    DailyLossState& s = guard_.state;
    s.limit = limit;
    // With no button checked checkedId() is -1, which counts as base currency.
    s.unit = unitGroup_->checkedId() == UNIT_PERCENT ? UNIT_PERCENT : UNIT_BASE_CURRENCY;
    const QTime t = resetPicker->time();
    // 17:00 is stored as 17 * 60 + 0 = 1020.
    s.resetMinute = t.hour() * 60 + t.minute();
    s.flatUntilReset = flatBox->isChecked();
    return true;
}

void DailyLossPage::WriteFields() {
    const DailyLossState& s = guard_.state;
    const QString limit = Text(DecimalText(s.limit));
    // Setting the text moves the cursor to the end and drops the undo history, so equal text is
    // left alone.
    if (limitBox->text() != limit) limitBox->setText(limit);
    (s.unit == UNIT_PERCENT ? percentRadio : baseCurrencyRadio)->setChecked(true);
    // 1020 gives 17:00. The % 24 turns 1440 into 00:00, where an hour of 24 would make the QTime
    // invalid.
    resetPicker->setTime(QTime(s.resetMinute / 60 % 24, s.resetMinute % 60));
    flatBox->setChecked(s.flatUntilReset);
}

// Previews a day that would start now: with an equity of 50000 and a limit of 2 percent, the level
// shows 49000 and the distance 1000.
void DailyLossPage::OnLimitChanged() {
    if (!ReadFields()) return;
    const float equity = account_.Equity();
    ShowDay(equity, DailyLossGuard::LevelFor(equity, guard_.state.limit, guard_.state.unit));
}

// The distance is measured from the equity of the moment, not from `start`: a day begun at 50000
// with its level at 49000 shows 300 once the equity is 49300, and a negative number below the
// level.
void DailyLossPage::ShowDay(float start, float level) {
    startBox->setText(Text(FormatLevel(start)));
    levelBox->setText(Text(FormatLevel(level)));
    distanceBox->setText(Text(FormatLevel(static_cast<double>(account_.Equity()) - level)));
}

void DailyLossPage::ShowState() {
    const DailyLossState& s = guard_.state;
    ShowEngaged(s.engaged);
    // The day boxes are left alone here, so a call after a check does not wipe the preview of a
    // limit being edited.
    if (!s.engaged) return;
    ShowDay(s.startingEquity, guard_.Level());
    SetLockText(s.locked ? Text(guard_.LockedText()) : QString());
}

void DailyLossPage::ShowEngaged(bool engaged) {
    Retitle(engageButton, engaged ? QStringLiteral("Disengage") : QStringLiteral("Engage"));
    // The casts give the list one element type; the controls' own pointer types differ and could
    // not be deduced as one.
    for (QWidget* w : {static_cast<QWidget*>(limitBox), static_cast<QWidget*>(baseCurrencyRadio),
                       static_cast<QWidget*>(percentRadio), static_cast<QWidget*>(resetPicker),
                       static_cast<QWidget*>(flatBox)})
        w->setEnabled(!engaged);
    if (!engaged) SetLockText(QString());
}

void DailyLossPage::SetLockText(const QString& text) {
    lockLabel->setText(text);
    // A screen reader hears the lock as it is, also when there is none.
    lockLabel->setAccessibleName(text.isEmpty() ? QStringLiteral("Not locked") : text);
}

// One button serves both directions, and the guard's flag, not the button's title, decides which.
// Every refusal or declined question returns before the guard is engaged or disengaged.
void DailyLossPage::OnBnClickedEngage() {
    if (guard_.state.engaged) {
        if (guard_.state.locked) {
            // Locked flat after a hit: lifting that takes what an emergency action takes.
            CConfirmActionDlg confirm("Disengage Daily Loss Limit", prompt_, this);
            if (confirm.exec() != QDialog::Accepted) return;
        } else if (!prompt_.Ask("Do you want to disengage the daily loss limit?")) {
            return;
        }
        Disengage();
        return;
    }
    // Read again although edits of the limit already did so, because changes to the reset time and
    // the lock option have not reached the guard yet.
    if (!ReadFields()) return;
    if (!account_.Connected()) {
        prompt_.Tell("You are not connected to TWS");
        return;
    }
    if (const auto refusal = guard_.EngageRefusal()) {
        prompt_.Tell(*refusal);
        return;
    }
    // Read once and used for the preview, the question and the engaging, so the level the user
    // agrees to is the one engaged even if the equity moves while the question is open.
    const float equity = account_.Equity();
    if (!(equity > 0)) {
        prompt_.Tell("The account's equity is not known yet: engage the daily loss limit once "
                     "the account value shows.");
        return;
    }
    const float level = DailyLossGuard::LevelFor(equity, guard_.state.limit, guard_.state.unit);
    ShowDay(equity, level);
    if (!prompt_.Ask("Do you want to engage the daily loss limit at " + FormatLevel(level) + "?"))
        return;
    // The time is taken after the answer, so a reset that passes while the question is open
    // counts.
    guard_.Engage(equity, std::chrono::system_clock::to_time_t(clock_.now()));
    WriteFields();
    ShowState();
}

// The guard goes first, then the button title, the controls and the lock text follow. The day
// boxes keep their last figures.
bool DailyLossPage::Disengage() {
    if (!guard_.state.engaged) return false;
    guard_.Disengage();
    ShowEngaged(false);
    return true;
}
