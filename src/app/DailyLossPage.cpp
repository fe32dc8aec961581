/*
 * Lets the user set a daily loss limit on a guard and watch the day against it. ReadFields and
 * WriteFields carry the settings between the controls and the guard's state, while ShowDay fills
 * the three read-only money boxes. Before engagement an edit runs through OnLimitChanged, which
 * stores the settings and previews a day starting at the present equity. Once engaged, ShowState
 * takes start and level from the guard instead, and LockControls disables the inputs so the
 * settings can't be edited under a running day.
 */
#include "app/DailyLossPage.h"

#include "app/CConfirmActionDlg.h"
#include "rules/AccountView.h"
#include "rules/GuardNumbers.h"
#include "rules/LossLimitGuard.h"
#include "ui/FieldNotice.h"
#include "ui/MoneyText.h"
#include "ui/Named.h"

#include <QButtonGroup>
#include <QCheckBox>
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
    // Only ShowDay fills these boxes. Nothing typed here could find its way back to the guard.
    box->setReadOnly(true);
    return box;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

DailyLossPage::DailyLossPage(DailyLossGuard& guard, const AccountView& account, Prompt& prompt,
                             QWidget* parent)
    : GuardPage(guard, account, prompt, parent), guard_(guard) {
    setObjectName(QStringLiteral("dailyLossPage"));
    setProperty("controlId", kTemplate);

    auto* limitLabel = FieldLabel(this, QStringLiteral("Loss Limit:"), "dailyLossLimitLabel");
    limitBox = Named(new RoomLineEdit(QStringLiteral("1000000.00"), QStringLiteral("0"), this),
                     "dailyLossLimitBox", kLimitBox, limitLabel);
    limitNotice =
        new FieldNotice({QString::fromLatin1(kNotANumber)}, QStringLiteral("dailyLossLimitNotice"),
                        QStringLiteral("Loss Limit notice"), this);

    baseCurrencyRadio =
        Named(new QRadioButton(QStringLiteral("Base Currency"), this), "dailyLossBaseCurrencyRadio",
              kBaseCurrencyRadio, QStringLiteral("Base Currency"));
    percentRadio = Named(new QRadioButton(QStringLiteral("Percent"), this), "dailyLossPercentRadio",
                         kPercentRadio, QStringLiteral("Percent"));
    unitGroup_ = new QButtonGroup(this);
    // The button ids are the unit constants themselves, so ReadFields can compare checkedId() with
    // the guard's unit without a mapping.
    unitGroup_->addButton(baseCurrencyRadio, UNIT_BASE_CURRENCY);
    unitGroup_->addButton(percentRadio, UNIT_PERCENT);

    auto* resetLabel = FieldLabel(this, QStringLiteral("Reset At:"), "dailyLossResetLabel");
    resetPicker = Named(new QTimeEdit(this), "dailyLossResetPicker", kResetPicker, resetLabel);
    resetPicker->setDisplayFormat(QStringLiteral("HH:mm"));

    const QString flat = QStringLiteral("Flat until the reset");
    flatBox = Named(new QCheckBox(flat, this), "dailyLossFlatBox", kFlatBox, flat);

    auto* startLabel = FieldLabel(this, QStringLiteral("Day Start:"), "dailyLossStartLabel");
    startBox = MoneyBox(this, startLabel, "dailyLossStartBox", kStartBox);
    auto* levelLabel = FieldLabel(this, QStringLiteral("Level:"), "dailyLossLevelLabel");
    levelBox = MoneyBox(this, levelLabel, "dailyLossLevelBox", kLevelBox);
    auto* distanceLabel = FieldLabel(this, QStringLiteral("Distance:"), "dailyLossDistanceLabel");
    distanceBox = MoneyBox(this, distanceLabel, "dailyLossDistanceBox", kDistanceBox);

    // The label is given the guard's lock text up front although it starts out empty. A
    // default-constructed guard serves just to supply that text.
    lockLabel = Named(new RoomLabel({Text(DailyLossGuard().LockedText())}, this),
                      "dailyLossLockLabel", kLockLabel, QString());
    SetLockText(QString());

    SetEngageButton(
        TemplateButton(this, QStringLiteral("Engage"), "dailyLossEngageButton", kEngageButton));

    // The settings above, what the day stands at below; Engage at the bottom right. What room
    // the page gets beyond that goes right and down.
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
    grid->addWidget(resetLabel, 2, 0, labelAlignment);
    grid->addWidget(resetPicker, 2, 1);
    grid->addWidget(flatBox, 2, 2, 1, 3);
    grid->addWidget(startLabel, 3, 0, labelAlignment);
    grid->addWidget(startBox, 3, 1);
    grid->addWidget(levelLabel, 3, 2, labelAlignment);
    grid->addWidget(levelBox, 3, 3);
    grid->addWidget(distanceLabel, 4, 0, labelAlignment);
    grid->addWidget(distanceBox, 4, 1);
    grid->addWidget(lockLabel, 4, 2, 1, 2);
    grid->addWidget(engageButton, 4, 4, Qt::AlignRight);
    grid->setColumnStretch(5, 1);
    grid->setRowStretch(5, 1);

    // The controls are filled first, then ShowState enables or disables them by the engaged flag,
    // so a page built on an already engaged guard opens locked and showing its day.
    WriteFields();
    ShowState();

    // Both signals report user input and stay silent on setText and setChecked. WriteFields can
    // therefore fill the controls without coming back here and storing half-written fields in the
    // guard.
    connect(limitBox, &QLineEdit::textEdited, this, [this] { OnLimitChanged(); });
    connect(unitGroup_, &QButtonGroup::idClicked, this, [this] { OnLimitChanged(); });
}

bool DailyLossPage::ReadFields() {
    // Parsing goes into a local copy, so text that doesn't read leaves the guard's limit, and
    // every other setting, as it was.
    double limit = guard_.state.limit;
    if (!ReadDecimalNumber(limitBox->text().toStdString(), limit)) {
        limitNotice->Say(QString::fromLatin1(kNotANumber));
        return false;
    }
    limitNotice->Say(QString());
    LossLimitState& s = guard_.state;
    s.limit = limit;
    // With no button checked, checkedId() is -1 and the unit falls back to base currency.
    s.unit = unitGroup_->checkedId() == UNIT_PERCENT ? UNIT_PERCENT : UNIT_BASE_CURRENCY;
    const QTime t = resetPicker->time();
    // The reset is kept as minutes since midnight: 17:30 becomes 17 * 60 + 30 = 1050.
    s.resetMinute = t.hour() * 60 + t.minute();
    s.flatUntilReset = flatBox->isChecked();
    return true;
}

void DailyLossPage::WriteFields() {
    const LossLimitState& s = guard_.state;
    const QString limit = Text(DecimalText(s.limit));
    // setText moves the cursor to the end and drops the undo history, so a box that already shows
    // the right text is left alone.
    if (limitBox->text() != limit) limitBox->setText(limit);
    limitNotice->Say(QString()); // the guard's own limit always reads
    (s.unit == UNIT_PERCENT ? percentRadio : baseCurrencyRadio)->setChecked(true);
    // Undoes the sum in ReadFields: 1050 / 60 = 17 and 1050 % 60 = 30 give 17:30. The % 24 turns
    // 1440 into 00:00, where hour 24 would make an invalid QTime.
    resetPicker->setTime(QTime(s.resetMinute / 60 % 24, s.resetMinute % 60));
    flatBox->setChecked(s.flatUntilReset);
}

// An edit reaches the guard's state at once, before any engagement. If the limit doesn't read, the
// money boxes keep the last preview while the notice explains why.
void DailyLossPage::OnLimitChanged() {
    if (!ReadFields()) return;
    const double equity = account_.Equity();
    // The present equity stands in for the day's start, so the level is worked out the same way
    // for a preview as for a day beginning now.
    ShowDay(equity, DailyLossGuard::LevelFor(equity, guard_.state.limit, guard_.state.unit));
}

// The distance is measured from the equity of the moment, not from `start`. With a start of
// 100000, a level of 99000 and equity now at 99400, it shows 400; below the level it turns
// negative.
void DailyLossPage::ShowDay(double start, double level) {
    startBox->setText(MoneyText(start));
    levelBox->setText(MoneyText(level));
    distanceBox->setText(MoneyText(account_.Equity() - level));
}

void DailyLossPage::ShowState() {
    const LossLimitState& s = guard_.state;
    LockControls(s.engaged);
    // While disengaged the guard has no running day to show, so the boxes keep the last preview.
    // LockControls has already cleared the lock text by then.
    if (!s.engaged) return;
    ShowDay(s.startingEquity, guard_.Level());
    SetLockText(s.locked ? Text(guard_.LockedText()) : QString());
}

void DailyLossPage::ShowEngaged(bool engaged) {
    // The fields in the normal form of what the guard took.
    if (engaged) WriteFields();
    ShowState();
}

void DailyLossPage::LockControls(bool engaged) {
    TitleEngageButton(engaged);
    // The casts give the braced list one element type, which a range-for needs to deduce it; the
    // controls are of three different widget classes.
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

bool DailyLossPage::ConfirmDisengage() {
    // The lock is looked at when the user asks to disengage, so a hit that came after engagement
    // already calls for the stronger confirmation.
    if (!guard_.state.locked) return GuardPage::ConfirmDisengage();
    // Locked flat after a hit: lifting that takes what an emergency action takes.
    CConfirmActionDlg confirm("Disengage Daily Loss Limit", prompt_, this);
    // Closing or cancelling the dialog returns something other than Accepted, which counts as a no
    // and leaves the guard engaged.
    return confirm.exec() == QDialog::Accepted;
}

void DailyLossPage::ShowPreview(const EngageContext& context, std::optional<double> level) {
    // Without a level there is nothing to preview, and the boxes stay as they are. Otherwise the
    // start comes from the context, so it belongs to the same equity as the level.
    if (level) ShowDay(context.equity, *level);
}

std::string DailyLossPage::EngageQuestion(std::optional<double> level) const {
    return "Do you want to engage the daily loss limit at " +
           MoneyText(level.value_or(0)).toStdString() + "?";
}

} // namespace app
