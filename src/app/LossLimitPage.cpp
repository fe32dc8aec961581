/*
 * Builds the page for a daily or weekly loss limit and carries values between its controls and the
 * guard's state. The constructor makes the controls, fills them from the guard and connects their
 * signals last. After that ReadFields() takes the controls into the guard and WriteFields() goes
 * the other way. An edit of the limit or a click on a unit goes through OnLimitChanged(), which
 * reads the fields and previews the period. ShowState() sets which controls can be used and, while
 * engaged, shows the period's figures and the lock.
 */
#include "app/LossLimitPage.h"

#include "rules/AccountView.h"
#include "rules/GuardNumbers.h"
#include "rules/LossLimitGuard.h"
#include "rules/ResetTimes.h"
#include "ui/FieldNotice.h"
#include "ui/MoneyText.h"
#include "ui/Named.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QTimeEdit>

#include <cctype>
#include <vector>

using namespace rules;
using namespace ui;

namespace app {

namespace {

// Given to the notice when it is made and again to Say(), so the two must stay the same text.
constexpr const char* kNotANumber = "Please enter a number.";

// A field named by the label beside it, its object name made at run time.
template <class W>
W* NamedBy(W* widget, const QString& objectName, int id, QLabel* label) {
    // The label's text also gives the field its spoken name, so a label must have its final text
    // before it is passed here.
    label->setBuddy(widget);
    return Named(widget, objectName, id, HeardText(label->text()));
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// The daily and weekly constructors differ in the flag they pass on; the private constructor works
// on the common base guard and does all the building.
LossLimitPage::LossLimitPage(DailyLossGuard& guard, const AccountView& account, Prompt& prompt,
                             QWidget* parent)
    : LossLimitPage(guard, false, account, prompt, parent) {}

LossLimitPage::LossLimitPage(WeeklyLossGuard& guard, const AccountView& account, Prompt& prompt,
                             QWidget* parent)
    : LossLimitPage(guard, true, account, prompt, parent) {}

LossLimitPage::LossLimitPage(LossLimitGuard& guard, bool weekly, const AccountView& account,
                             Prompt& prompt, QWidget* parent)
    : GuardPage(guard, account, prompt, parent), guard_(guard) {
    // "dailyLossLimitBox", "weeklyLossLimitBox", ...
    const QString prefix = weekly ? QStringLiteral("weeklyLoss") : QStringLiteral("dailyLoss");
    const auto name = [&](const char* what) { return prefix + QLatin1String(what); };
    const auto label = [&](const QString& text, const char* what) {
        return Named(new QLabel(text, this), name(what), 0, text);
    };
    setObjectName(name("Page"));
    // Both pages use the same ids for their controls, so this number on the page itself, 146 or
    // 145, tells the two apart.
    setProperty("controlId", weekly ? kWeeklyTemplate : kDailyTemplate);

    auto* limitLabel = label(QStringLiteral("Loss Limit:"), "LimitLabel");
    limitBox = NamedBy(new RoomLineEdit(QStringLiteral("1000000.00"), QStringLiteral("0"), this),
                       name("LimitBox"), kLimitBox, limitLabel);
    limitNotice = new FieldNotice({QString::fromLatin1(kNotANumber)}, name("LimitNotice"),
                                  QStringLiteral("Loss Limit notice"), this);

    baseCurrencyRadio =
        Named(new QRadioButton(QStringLiteral("Base Currency"), this), name("BaseCurrencyRadio"),
              kBaseCurrencyRadio, QStringLiteral("Base Currency"));
    percentRadio = Named(new QRadioButton(QStringLiteral("Percent"), this), name("PercentRadio"),
                         kPercentRadio, QStringLiteral("Percent"));
    // The ids in the group are the unit constants themselves, so checkedId() gives the unit
    // without a lookup.
    unitGroup_ = new QButtonGroup(this);
    unitGroup_->addButton(baseCurrencyRadio, UNIT_BASE_CURRENCY);
    unitGroup_->addButton(percentRadio, UNIT_PERCENT);

    QLabel* dayLabel = nullptr;
    if (weekly) {
        dayLabel = label(QStringLiteral("Reset Day:"), "ResetDayLabel");
        // Made on the weekly page only. On the daily page the pointer stays null, which is why the
        // later code tests it before each use.
        resetDayPicker = new QComboBox(this);
        // The trading week's order: Monday first.
        for (const int day : {1, 2, 3, 4, 5, 6, 0})
            resetDayPicker->addItem(Text(WeekdayName(day)), day);
        NamedBy(resetDayPicker, name("ResetDayPicker"), kResetDayPicker, dayLabel);
    }
    auto* resetLabel = label(QStringLiteral("Reset At:"), "ResetLabel");
    resetPicker = NamedBy(new QTimeEdit(this), name("ResetPicker"), kResetPicker, resetLabel);
    // Hours and minutes only, as the guard keeps the reset as a whole minute of the day.
    resetPicker->setDisplayFormat(QStringLiteral("HH:mm"));

    const QString flat = QStringLiteral("Flat until the reset");
    flatBox = Named(new QCheckBox(flat, this), name("FlatBox"), kFlatBox, flat);
    const QString block = QStringLiteral("Liquidate and block");
    blockBox = Named(new QCheckBox(block, this), name("BlockBox"), kBlockBox, block);

    // A box for an amount of money, wide enough for a large one.
    const auto moneyBox = [&](QLabel* boxLabel, const char* what, int id) {
        auto* box = NamedBy(new RoomLineEdit(MoneyText(-99999999.99), QString(), this), name(what),
                            id, boxLabel);
        // Read-only rather than disabled, so the amount can still be selected and copied.
        box->setReadOnly(true);
        return box;
    };
    auto* startLabel =
        label(weekly ? QStringLiteral("Week Start:") : QStringLiteral("Day Start:"), "StartLabel");
    startBox = moneyBox(startLabel, "StartBox", kStartBox);
    auto* levelLabel = label(QStringLiteral("Level:"), "LevelLabel");
    levelBox = moneyBox(levelLabel, "LevelBox", kLevelBox);
    auto* distanceLabel = label(QStringLiteral("Distance:"), "DistanceLabel");
    distanceBox = moneyBox(distanceLabel, "DistanceBox", kDistanceBox);

    // Room for the lock of any reset: "Locked until Wednesday 00:00".
    QStringList locks;
    // The weekly page measures a text for each weekday, 0 to 6; the daily page has no weekday and
    // passes -1 instead.
    for (const int day : weekly ? std::vector<int>{0, 1, 2, 3, 4, 5, 6} : std::vector<int>{-1})
        locks << QStringLiteral("Locked until ") + Text(ResetText(0, day));
    lockLabel = Named(new RoomLabel(locks, this), name("LockLabel"), kLockLabel, QString());
    // The label was named with an empty text above; this call gives it the spoken name "Not
    // locked" from the start.
    SetLockText(QString());

    // Must come before the grid, which places engageButton, and before ShowState(), which sets the
    // button's title.
    SetEngageButton(Named(new QPushButton(QStringLiteral("Engage"), this), name("EngageButton"),
                          kEngageButton, QStringLiteral("Engage")));

    // The settings above, what the period stands at below; Engage at the bottom right. What
    // room the page gets beyond that goes right and down.
    auto* grid = new QGridLayout(this);
    const Qt::Alignment labelAlignment = Qt::AlignRight | Qt::AlignVCenter;
    grid->addWidget(limitLabel, 0, 0, labelAlignment);
    grid->addWidget(limitBox, 0, 1);
    auto* units = new QHBoxLayout;
    units->addWidget(baseCurrencyRadio);
    units->addWidget(percentRadio);
    units->addStretch();
    grid->addLayout(units, 0, 2, 1, 3);
    grid->addWidget(limitNotice, 1, 1, 1, 4);
    if (weekly) {
        grid->addWidget(dayLabel, 2, 0, labelAlignment);
        grid->addWidget(resetDayPicker, 2, 1);
        grid->addWidget(resetLabel, 2, 2, labelAlignment);
        grid->addWidget(resetPicker, 2, 3, Qt::AlignLeft);
    } else {
        grid->addWidget(resetLabel, 2, 0, labelAlignment);
        grid->addWidget(resetPicker, 2, 1, Qt::AlignLeft);
    }
    auto* options = new QHBoxLayout;
    options->addWidget(flatBox);
    options->addWidget(blockBox);
    options->addStretch();
    grid->addLayout(options, 3, 1, 1, 4);
    grid->addWidget(startLabel, 4, 0, labelAlignment);
    grid->addWidget(startBox, 4, 1);
    grid->addWidget(levelLabel, 4, 2, labelAlignment);
    grid->addWidget(levelBox, 4, 3);
    grid->addWidget(distanceLabel, 5, 0, labelAlignment);
    grid->addWidget(distanceBox, 5, 1);
    grid->addWidget(lockLabel, 5, 2, 1, 2);
    grid->addWidget(engageButton, 5, 4, Qt::AlignRight);
    // Column 5 and row 6 hold no widget; a control added there would take up the spare room.
    grid->setColumnStretch(5, 1);
    grid->setRowStretch(6, 1);

    // The fields go first because ShowState() looks at the tick in flatBox to decide whether
    // blockBox can be used.
    WriteFields();
    ShowState();

    // textEdited and idClicked come from the user's typing and clicking, not from setText() or
    // setChecked(). WriteFields() can therefore fill the controls without being read back into the
    // guard halfway through.
    connect(limitBox, &QLineEdit::textEdited, this, [this] { OnLimitChanged(); });
    connect(unitGroup_, &QButtonGroup::idClicked, this, [this] { OnLimitChanged(); });
    // Blocking is part of the lock: without it there is nothing to block.
    connect(flatBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) blockBox->setChecked(false);
        // WriteFields() can toggle flatBox while the guard is engaged, so the engaged flag is
        // tested here too; otherwise that toggle would make blockBox usable during the lock.
        blockBox->setEnabled(on && !guard_.state.engaged);
    });
}

// All or nothing: the limit is read into a local first, and when it is not a number the method
// returns before any part of the guard's state has changed.
bool LossLimitPage::ReadFields() {
    double limit = guard_.state.limit;
    if (!ReadDecimalNumber(limitBox->text().toStdString(), limit)) {
        limitNotice->Say(QString::fromLatin1(kNotANumber));
        return false;
    }
    limitNotice->Say(QString());
    LossLimitState& s = guard_.state;
    s.limit = limit;
    // Anything but the percent id, also -1 for no button checked, counts as base currency.
    s.unit = unitGroup_->checkedId() == UNIT_PERCENT ? UNIT_PERCENT : UNIT_BASE_CURRENCY;
    const QTime t = resetPicker->time();
    // 17:05 becomes 17 * 60 + 5 = 1025; WriteFields() turns it back.
    s.resetMinute = t.hour() * 60 + t.minute();
    if (resetDayPicker != nullptr) s.resetWeekday = resetDayPicker->currentData().toInt();
    s.flatUntilReset = flatBox->isChecked();
    // Blocking is stored only together with the flat option, whatever blockBox itself says.
    s.block = s.flatUntilReset && blockBox->isChecked();
    return true;
}

void LossLimitPage::WriteFields() {
    const LossLimitState& s = guard_.state;
    const QString limit = Text(DecimalText(s.limit));
    // setText() moves the cursor to the end and drops the selection and the undo history, so a box
    // that already has the right text is left alone.
    if (limitBox->text() != limit) limitBox->setText(limit);
    limitNotice->Say(QString()); // the guard's own limit always reads
    (s.unit == UNIT_PERCENT ? percentRadio : baseCurrencyRadio)->setChecked(true);
    // Looked up by the stored day, not by position: weekday 0 sits last, at index 6.
    if (resetDayPicker != nullptr)
        resetDayPicker->setCurrentIndex(resetDayPicker->findData(s.resetWeekday));
    // 1025 gives 1025 / 60 = 17 and 1025 % 60 = 5, so 17:05. The % 24 turns a stored 1440 into
    // 00:00 instead of an invalid hour 24.
    resetPicker->setTime(QTime(s.resetMinute / 60 % 24, s.resetMinute % 60));
    flatBox->setChecked(s.flatUntilReset);
    // A state with block set but flat not set shows both boxes unticked, the same rule
    // ReadFields() keeps.
    blockBox->setChecked(s.flatUntilReset && s.block);
}

// ReadFields() stores every setting, so an edit of the limit also takes the reset and the lock
// options into the guard. When the limit does not read, the boxes keep the last figures they
// showed.
void LossLimitPage::OnLimitChanged() {
    if (!ReadFields()) return;
    const double equity = account_.Equity();
    ShowPeriod(equity, LossLimitGuard::LevelFor(equity, guard_.state.limit, guard_.state.unit));
}

// The distance is measured from the equity of this moment, not from start. With start 10000, level
// 9500 and equity now 9800 it shows 300; at 9400 it shows -100, past the level.
void LossLimitPage::ShowPeriod(double start, double level) {
    startBox->setText(MoneyText(start));
    levelBox->setText(MoneyText(level));
    distanceBox->setText(MoneyText(account_.Equity() - level));
}

void LossLimitPage::ShowState() {
    const LossLimitState& s = guard_.state;
    LockControls(s.engaged);
    // While disengaged the amount boxes are not touched, so a preview of the limit being typed is
    // not overwritten by the next call.
    if (!s.engaged) return;
    ShowPeriod(s.startingEquity, guard_.Level());
    SetLockText(s.locked ? Text(guard_.LockedText()) : QString());
}

// Fields are rewritten on engaging only; on disengaging they stay as they are and become editable
// again.
void LossLimitPage::ShowEngaged(bool engaged) {
    // The fields in the normal form of what the guard took.
    if (engaged) WriteFields();
    ShowState();
}

void LossLimitPage::LockControls(bool engaged) {
    TitleEngageButton(engaged);
    // The casts give the list one element type, which the braces in a range-for need.
    for (QWidget* w : {static_cast<QWidget*>(limitBox), static_cast<QWidget*>(baseCurrencyRadio),
                       static_cast<QWidget*>(percentRadio), static_cast<QWidget*>(resetPicker),
                       static_cast<QWidget*>(flatBox)})
        w->setEnabled(!engaged);
    if (resetDayPicker != nullptr) resetDayPicker->setEnabled(!engaged);
    // blockBox needs both conditions, so it is kept out of the loop above.
    blockBox->setEnabled(!engaged && flatBox->isChecked());
    // Clears the lock on disengaging; while engaged, ShowState() sets the text after this method
    // returns.
    if (!engaged) SetLockText(QString());
}

void LossLimitPage::SetLockText(const QString& text) {
    lockLabel->setText(text);
    // A screen reader hears the lock as it is, also when there is none.
    lockLabel->setAccessibleName(text.isEmpty() ? QStringLiteral("Not locked") : text);
}

// Works on a copy of the title and lowers its first letter only, so "Daily loss limit" becomes
// "the daily loss limit" in the middle of a sentence.
std::string LossLimitPage::GuardWords() const {
    std::string title = guard_.Title();
    if (!title.empty()) title[0] = static_cast<char>(std::tolower(title[0]));
    return "the " + title;
}

std::string LossLimitPage::DisengageQuestion() const {
    return "Do you want to disengage " + GuardWords() + "?";
}

// Without a level there is nothing to preview and the boxes stay as they are.
void LossLimitPage::ShowPreview(const EngageContext& context, std::optional<double> level) {
    if (level) ShowPeriod(context.equity, *level);
}

// Begins with a space because it is meant to follow another sentence. It is empty without the flat
// option, so block alone adds nothing; with it, both endings close the sentence with a full stop.
std::string LossLimitPage::LockSentence() const {
    if (!guard_.state.flatUntilReset) return {};
    return " Then the account is kept flat until " + guard_.LockEndText() +
           (guard_.state.block ? ", and the limit cannot be disengaged before then." : ".");
}

} // namespace app
