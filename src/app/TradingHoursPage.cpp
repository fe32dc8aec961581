/*
 * Edits a week of trading hours, one row per weekday, and whether positions are closed when the
 * hours end. A change to a day's box or times runs ReadFields, which builds a whole week and
 * stores it in the guard only if the hours of each open day are in order. WriteFields copies the
 * guard's week back with the day widgets' signals off, and ShowGuard follows it with the locking
 * of the fields.
 */
#include "app/TradingHoursPage.h"

#include "rules/ResetTimes.h"
#include "rules/TradingHoursGuard.h"
#include "ui/FieldNotice.h"
#include "ui/Named.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QTimeEdit>

using namespace rules;
using namespace ui;

namespace app {

TradingHoursPage::TradingHoursPage(TradingHoursGuard& guard, const AccountView& account,
                                   Prompt& prompt, QWidget* parent)
    : GuardPage(guard, account, prompt, parent), guard_(guard) {
    setObjectName(QStringLiteral("tradingHoursPage"));
    setProperty("controlId", kTemplate);

    auto* grid = new QGridLayout(this);
    const QString fromText = QStringLiteral("From");
    const QString toText = QStringLiteral("To");
    grid->addWidget(new QLabel(fromText, this), 0, 1);
    grid->addWidget(new QLabel(toText, this), 0, 2);
    for (int k = 0; k < 7; ++k) {
        // k is the row on the page and day the index in the guard's week, where Sunday is 0: k = 0
        // gives 1, Monday, and k = 6 gives 0, Sunday.
        const int day = (k + 1) % 7; // Monday first
        const QString name = QString::fromStdString(WeekdayName(day));
        const std::string object = "tradingHours" + WeekdayName(day);
        // Three ids a row: Monday takes 1084 to 1086 and Sunday 1102 to 1104, so the close option
        // follows at 1105 and Engage at 1106. Another control per day would need those offsets
        // changed too.
        const int id = kFirstControl + 3 * k;
        dayChecks[day] = Named(new QCheckBox(name, this), (object + "Check").c_str(), id, name);
        startPickers[day] = Named(new QTimeEdit(this), (object + "Start").c_str(), id + 1,
                                  name + QStringLiteral(" from"));
        endPickers[day] = Named(new QTimeEdit(this), (object + "End").c_str(), id + 2,
                                name + QStringLiteral(" to"));
        for (QTimeEdit* picker : {startPickers[day], endPickers[day]}) {
            picker->setDisplayFormat(QStringLiteral("HH:mm"));
            connect(picker, &QTimeEdit::timeChanged, this, [this] { ReadFields(); });
        }
        connect(dayChecks[day], &QCheckBox::toggled, this, [this] { ReadFields(); });
        grid->addWidget(dayChecks[day], k + 1, 0);
        grid->addWidget(startPickers[day], k + 1, 1);
        grid->addWidget(endPickers[day], k + 1, 2);
    }
    hoursNotice =
        new FieldNotice({QString::fromLatin1(kBadHours)}, QStringLiteral("tradingHoursNotice"),
                        QStringLiteral("Trading hours"), this);
    const QString close = QStringLiteral("Close every position at the end of the hours");
    closeCheck = Named(new QCheckBox(close, this), "tradingHoursCloseCheck", kCloseCheck, close);
    SetEngageButton(
        TemplateButton(this, QStringLiteral("Engage"), "tradingHoursEngageButton", kEngageButton));
    grid->addWidget(hoursNotice, 8, 0, 1, 3);
    grid->addWidget(closeCheck, 9, 0, 1, 3);
    grid->addWidget(engageButton, 10, 0, 1, 3, Qt::AlignHCenter);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(11, 1);
    // Values are set only now, because ReadFields uses the widgets of all seven days, the notice
    // and the close option; a signal that reached it earlier would find null pointers.
    WriteFields();
}

bool TradingHoursPage::ReadFields() {
    TradingWeek week{};
    bool reads = true;
    for (int day = 0; day < 7; ++day) {
        const QTime from = startPickers[day]->time();
        const QTime to = endPickers[day]->time();
        week[day] = {dayChecks[day]->isChecked(), from.hour() * 60 + from.minute(),
                     to.hour() * 60 + to.minute()};
        // Only open days are checked, though a closed day's times are stored as well. From 09:30
        // to 16:00 is 570 to 960 and reads; equal times do not, nor do hours past midnight, as
        // 22:00 to 02:00 is 1320 to 120.
        if (week[day].open && week[day].start >= week[day].end) reads = false;
    }
    hoursNotice->Say(reads ? QString() : QString::fromLatin1(kBadHours));
    // One day out of order holds back the whole week and the close option, so the guard keeps its
    // last good settings.
    if (!reads) return false;
    guard_.week = week;
    guard_.closeAtEnd = closeCheck->isChecked();
    return true;
}

void TradingHoursPage::WriteFields() {
    for (int day = 0; day < 7; ++day) {
        const TradingDay& d = guard_.week[day];
        // d refers into guard_.week, which ReadFields overwrites. Without the blockers, ticking
        // the box would store the pickers' old times there before d.start and d.end had been
        // shown.
        const QSignalBlocker a(dayChecks[day]), b(startPickers[day]), c(endPickers[day]);
        dayChecks[day]->setChecked(d.open);
        startPickers[day]->setTime(QTime(d.start / 60, d.start % 60));
        endPickers[day]->setTime(QTime(d.end / 60, d.end % 60));
    }
    closeCheck->setChecked(guard_.closeAtEnd);
    hoursNotice->Say(QString());
}

void TradingHoursPage::ShowGuard() {
    WriteFields();
    ShowEngaged(guard_.engaged);
}

// Disabling stops only the user's input; WriteFields can still set the values, so ShowGuard works
// on an engaged guard too.
void TradingHoursPage::ShowEngaged(bool engaged) {
    TitleEngageButton(engaged);
    for (int day = 0; day < 7; ++day) {
        dayChecks[day]->setEnabled(!engaged);
        startPickers[day]->setEnabled(!engaged);
        endPickers[day]->setEnabled(!engaged);
    }
    closeCheck->setEnabled(!engaged);
}

} // namespace app
