/*
 * Lets the user set up a trailing drawdown floor and shows the high, the floor and the equity's
 * distance to it. An edit goes through OnSettingChanged to ReadFields, which stores the settings
 * in the guard's state, and the guard's PreviewLevel then supplies the floor to show. While
 * engaged, ShowState displays the guard's own high and floor instead, and the settings are locked.
 * WriteFields brings the guard's settings back into the controls. The guard's state is the single
 * copy of the settings, so the guard must outlive the page.
 */
#include "app/DrawdownFloorPage.h"

#include "rules/AccountView.h"
#include "rules/DrawdownFloorGuard.h"
#include "rules/GuardNumbers.h"
#include "ui/FieldNotice.h"
#include "ui/MoneyText.h"
#include "ui/Named.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QTimeEdit>

using namespace rules;
using namespace ui;

namespace app {

namespace {

constexpr const char* kNotANumber = "Please enter a number.";

QLabel* FieldLabel(QWidget* parent, const QString& text, const char* objectName) {
    return Named(new QLabel(text, parent), objectName, 0, text);
}

// A box for an amount of money, wide enough for a large one.
QLineEdit* MoneyBox(QWidget* parent, QLabel* label, const char* objectName, int id) {
    auto* box =
        Named(new RoomLineEdit(MoneyText(-99999999.99), QString(), parent), objectName, id, label);
    // These boxes only display computed amounts; ReadFields takes nothing from them.
    box->setReadOnly(true);
    return box;
}

QRadioButton* Radio(QWidget* parent, const QString& text, const char* objectName, int id) {
    return Named(new QRadioButton(text, parent), objectName, id, text);
}

} // namespace

DrawdownFloorPage::DrawdownFloorPage(DrawdownFloorGuard& guard, const AccountView& account,
                                     Prompt& prompt, QWidget* parent)
    : GuardPage(guard, account, prompt, parent), guard_(guard) {
    setObjectName(QStringLiteral("drawdownFloorPage"));
    setProperty("controlId", kTemplate);

    auto* distanceLabel = FieldLabel(this, QStringLiteral("Distance:"), "floorDistanceLabel");
    distanceBox = Named(new RoomLineEdit(QStringLiteral("1000000.00"), QStringLiteral("0"), this),
                        "floorDistanceBox", kDistanceBox, distanceLabel);
    distanceNotice =
        new FieldNotice({QString::fromLatin1(kNotANumber)}, QStringLiteral("floorDistanceNotice"),
                        QStringLiteral("Distance notice"), this);
    baseCurrencyRadio =
        Radio(this, QStringLiteral("Base Currency"), "floorBaseCurrencyRadio", kBaseCurrencyRadio);
    percentRadio = Radio(this, QStringLiteral("Percent"), "floorPercentRadio", kPercentRadio);
    // Radio buttons with the same parent exclude one another by default. The unit and the mode
    // each need a group, or picking a mode would clear the unit. The ids are the unit constants
    // themselves, so ReadFields can compare checkedId with them directly.
    unitGroup_ = new QButtonGroup(this);
    unitGroup_->addButton(baseCurrencyRadio, UNIT_BASE_CURRENCY);
    unitGroup_->addButton(percentRadio, UNIT_PERCENT);

    auto* modeLabel = FieldLabel(this, QStringLiteral("Mode:"), "floorModeLabel");
    intradayRadio =
        Radio(this, QStringLiteral("Intraday trailing"), "floorIntradayRadio", kIntradayRadio);
    endOfDayRadio =
        Radio(this, QStringLiteral("End-of-day trailing"), "floorEndOfDayRadio", kEndOfDayRadio);
    modeGroup_ = new QButtonGroup(this);
    modeGroup_->addButton(intradayRadio, static_cast<int>(FloorMode::Intraday));
    modeGroup_->addButton(endOfDayRadio, static_cast<int>(FloorMode::EndOfDay));

    auto* lockLevelLabel = FieldLabel(this, QStringLiteral("Lock Level:"), "floorLockLevelLabel");
    lockLevelBox = Named(new RoomLineEdit(QStringLiteral("100000000.00"), QString(), this),
                         "floorLockLevelBox", kLockLevelBox, lockLevelLabel);
    // Shown while the box is empty, which is how WriteFields presents a lock level of 0.
    lockLevelBox->setPlaceholderText(QStringLiteral("none"));
    lockLevelNotice =
        new FieldNotice({QString::fromLatin1(kNotANumber)}, QStringLiteral("floorLockLevelNotice"),
                        QStringLiteral("Lock Level notice"), this);
    auto* resetLabel = FieldLabel(this, QStringLiteral("Reset At:"), "floorResetLabel");
    resetPicker = Named(new QTimeEdit(this), "floorResetPicker", kResetPicker, resetLabel);
    // No seconds, because the guard keeps the reset as whole minutes of the day.
    resetPicker->setDisplayFormat(QStringLiteral("HH:mm"));

    auto* highLabel = FieldLabel(this, QStringLiteral("High:"), "floorHighLabel");
    highBox = MoneyBox(this, highLabel, "floorHighBox", kHighBox);
    auto* floorLabel = FieldLabel(this, QStringLiteral("Floor:"), "floorLevelLabel");
    floorBox = MoneyBox(this, floorLabel, "floorLevelBox", kFloorBox);
    auto* distanceToFloorLabel =
        FieldLabel(this, QStringLiteral("Distance to floor:"), "floorDistanceToFloorLabel");
    distanceToFloorBox =
        MoneyBox(this, distanceToFloorLabel, "floorDistanceToFloorBox", kDistanceToFloorBox);

    lockLabel =
        Named(new RoomLabel({QString::fromStdString(DrawdownFloorGuard::LockedText())}, this),
              "floorLockLabel", kLockLabel, QString());
    SetLockText(QString());

    SetEngageButton(
        TemplateButton(this, QStringLiteral("Engage"), "floorEngageButton", kEngageButton));

    // The settings above, where the floor stands below; Engage at the bottom right. What room
    // the page gets beyond that goes right and down.
    auto* grid = new QGridLayout(this);
    const Qt::Alignment labelAlignment = Qt::AlignRight | Qt::AlignVCenter;
    // Packs widgets to the left in one grid cell; the trailing stretch takes the rest of the
    // width. The layout is created without a parent and belongs to the grid once addLayout has
    // taken it.
    const auto row = [&](std::initializer_list<QWidget*> widgets) {
        auto* box = new QHBoxLayout;
        for (QWidget* w : widgets)
            box->addWidget(w);
        box->addStretch();
        return box;
    };
    grid->addWidget(distanceLabel, 0, 0, labelAlignment);
    grid->addWidget(distanceBox, 0, 1);
    grid->addLayout(row({baseCurrencyRadio, percentRadio}), 0, 2, 1, 3);
    // The notice has a row of its own and spans four columns, so its text is not held to the width
    // of the box above it.
    grid->addWidget(distanceNotice, 1, 1, 1, 4);
    grid->addWidget(modeLabel, 2, 0, labelAlignment);
    grid->addLayout(row({intradayRadio, endOfDayRadio}), 2, 1, 1, 4);
    grid->addWidget(lockLevelLabel, 3, 0, labelAlignment);
    grid->addWidget(lockLevelBox, 3, 1);
    grid->addWidget(resetLabel, 3, 2, labelAlignment);
    grid->addWidget(resetPicker, 3, 3, Qt::AlignLeft);
    grid->addWidget(lockLevelNotice, 4, 1, 1, 4);
    grid->addWidget(highLabel, 5, 0, labelAlignment);
    grid->addWidget(highBox, 5, 1);
    grid->addWidget(floorLabel, 5, 2, labelAlignment);
    grid->addWidget(floorBox, 5, 3);
    grid->addWidget(distanceToFloorLabel, 6, 0, labelAlignment);
    grid->addWidget(distanceToFloorBox, 6, 1);
    grid->addWidget(lockLabel, 6, 2, 1, 2);
    grid->addWidget(engageButton, 6, 4, Qt::AlignRight);
    // Column 5 and row 7 are the first unused ones. A control added there would need these
    // stretches moved further out.
    grid->setColumnStretch(5, 1);
    grid->setRowStretch(7, 1);

    // Both calls need every control to exist. WriteFields goes first because ShowState, through
    // LockControls, looks at the mode radio to decide whether the reset picker is enabled.
    WriteFields();
    ShowState();

    // textEdited fires for typing but not for setText, so WriteFields can fill the boxes without a
    // half-updated page being read back into the guard.
    connect(distanceBox, &QLineEdit::textEdited, this, [this] { OnSettingChanged(); });
    connect(lockLevelBox, &QLineEdit::textEdited, this, [this] { OnSettingChanged(); });
    // idClicked likewise answers a click and not setChecked, so restoring the unit from the guard
    // starts no preview.
    connect(unitGroup_, &QButtonGroup::idClicked, this, [this] { OnSettingChanged(); });
    // The reset serves the end-of-day mode alone.
    connect(modeGroup_, &QButtonGroup::idToggled, this, [this] {
        // idToggled, unlike idClicked, also fires on setChecked, so the picker follows a mode that
        // WriteFields sets. While engaged it stays locked in either mode.
        resetPicker->setEnabled(!guard_.state.engaged && endOfDayRadio->isChecked());
    });
}

// Reads both numbers and updates both notices before deciding, so two wrong fields are marked
// together. The guard's state changes only when both read; on false it is left exactly as it was.
bool DrawdownFloorPage::ReadFields() {
    FloorState& s = guard_.state;
    double distance = s.distance;
    const bool distanceReads = ReadDecimalNumber(distanceBox->text().toStdString(), distance);
    distanceNotice->Say(distanceReads ? QString() : QString::fromLatin1(kNotANumber));
    // Empty is no lock level, as 0 is.
    double lockLevel = 0;
    // Trimmed first, so a box holding only spaces counts as empty.
    const QString lockText = lockLevelBox->text().trimmed();
    const bool lockReads =
        lockText.isEmpty() || ReadDecimalNumber(lockText.toStdString(), lockLevel);
    lockLevelNotice->Say(lockReads ? QString() : QString::fromLatin1(kNotANumber));
    if (!distanceReads || !lockReads) return false;
    s.distance = distance;
    // checkedId is -1 when no button is checked; that case falls to the base currency.
    s.unit = unitGroup_->checkedId() == UNIT_PERCENT ? UNIT_PERCENT : UNIT_BASE_CURRENCY;
    s.mode = endOfDayRadio->isChecked() ? FloorMode::EndOfDay : FloorMode::Intraday;
    s.lockLevel = lockLevel;
    const QTime t = resetPicker->time();
    // Minutes since midnight: 17:30 becomes 17 * 60 + 30 = 1050.
    s.resetMinute = t.hour() * 60 + t.minute();
    return true;
}

void DrawdownFloorPage::WriteFields() {
    const FloorState& s = guard_.state;
    const QString distance = QString::fromStdString(DecimalText(s.distance));
    // setText moves the cursor to the end and drops the selection and undo history, so a box that
    // already shows the value is left alone.
    if (distanceBox->text() != distance) distanceBox->setText(distance);
    distanceNotice->Say(QString()); // the guard's own values always read
    (s.unit == UNIT_PERCENT ? percentRadio : baseCurrencyRadio)->setChecked(true);
    (s.mode == FloorMode::EndOfDay ? endOfDayRadio : intradayRadio)->setChecked(true);
    const QString lockLevel =
        s.lockLevel > 0 ? QString::fromStdString(DecimalText(s.lockLevel)) : QString();
    if (lockLevelBox->text() != lockLevel) lockLevelBox->setText(lockLevel);
    lockLevelNotice->Say(QString());
    // Reverses the sum in ReadFields: 1050 gives 17 and 30. The % 24 turns 1440 into 00:00, where
    // an hour of 24 would make an invalid QTime.
    resetPicker->setTime(QTime(s.resetMinute / 60 % 24, s.resetMinute % 60));
}

// Previews the floor as if the guard were engaged at the equity of the moment, which therefore
// stands as the high. Only the equity is set in the context; its other members keep their
// defaults. If a field does not read or the guard gives no level, the boxes keep what they showed.
void DrawdownFloorPage::OnSettingChanged() {
    if (!ReadFields()) return;
    EngageContext context;
    context.equity = account_.Equity();
    if (const auto floor = guard_.PreviewLevel(context)) ShowFloor(context.equity, *floor);
}

// The distance is taken from the current equity, not from `high`. With a high of 105000, a floor
// of 100000 and an equity of 102000 it shows 2000; at an equity of 99500 it shows -500.
void DrawdownFloorPage::ShowFloor(double high, double floor) {
    highBox->setText(MoneyText(high));
    floorBox->setText(MoneyText(floor));
    distanceToFloorBox->setText(MoneyText(account_.Equity() - floor));
}

void DrawdownFloorPage::ShowState() {
    const FloorState& s = guard_.state;
    LockControls(s.engaged);
    // While disengaged the three boxes are left untouched, so a preview stays visible.
    // LockControls has already cleared the lock text.
    if (!s.engaged) return;
    if (s.high > 0) {
        ShowFloor(s.high, s.floor);
    } else {
        // Armed in the settings file: the first valued check takes the floor.
        for (QLineEdit* box : {highBox, floorBox, distanceToFloorBox})
            box->clear();
    }
    SetLockText(s.locked ? QString::fromStdString(DrawdownFloorGuard::LockedText()) : QString());
}

void DrawdownFloorPage::ShowEngaged(bool engaged) {
    // The fields in the normal form of what the guard took.
    if (engaged) WriteFields();
    ShowState();
}

// Locks the settings while the guard is engaged, so that typing cannot change a floor in force.
void DrawdownFloorPage::LockControls(bool engaged) {
    TitleEngageButton(engaged);
    for (QWidget* w : std::initializer_list<QWidget*>{distanceBox, baseCurrencyRadio, percentRadio,
                                                      intradayRadio, endOfDayRadio, lockLevelBox})
        w->setEnabled(!engaged);
    // Handled apart from the loop because the picker also depends on the mode. It reads the radio,
    // so the mode must already be written to the page.
    resetPicker->setEnabled(!engaged && endOfDayRadio->isChecked());
    if (!engaged) SetLockText(QString());
}

void DrawdownFloorPage::SetLockText(const QString& text) {
    lockLabel->setText(text);
    // A screen reader hears the lock as it is, also when there is none.
    lockLabel->setAccessibleName(text.isEmpty() ? QStringLiteral("Not locked") : text);
}

// Without a level the boxes keep their last contents.
void DrawdownFloorPage::ShowPreview(const EngageContext& context, std::optional<double> level) {
    if (level) ShowFloor(context.equity, *level);
}

// Begins in lower case with its article, to fit inside a sentence. The mode comes from the guard,
// not the radios, so a newly picked one appears only after ReadFields has stored it.
std::string DrawdownFloorPage::GuardWords() const {
    return "the drawdown floor (" + DrawdownFloorGuard::ModeText(guard_.state.mode) + ")";
}

// The leading space lets the sentence be appended directly to another.
std::string DrawdownFloorPage::LockSentence() const {
    return " Then the account is kept flat until the floor is disengaged.";
}

} // namespace app
