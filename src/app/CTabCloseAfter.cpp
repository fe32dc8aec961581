/*
 * Puts a time picker and an Engage button in front of the close time held by the guard. The
 * constructor writes the guard's time into the picker and reads it back; afterwards ReadFields
 * carries the picker to the guard and ShowGuard carries the guard to the picker. The button's
 * title and the picker's lock follow the engaged flag.
 */
#include "app/CTabCloseAfter.h"

#include "rules/CloseAfterGuard.h"
#include "ui/Named.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QTimeEdit>

using namespace rules;
using namespace ui;

namespace app {

CTabCloseAfter::CTabCloseAfter(CloseAfterGuard& guard, const AccountView& account, Prompt& prompt,
                               QWidget* parent)
    : GuardPage(guard, account, prompt, parent), guard_(guard) {
    setObjectName(QStringLiteral("closeAfterPage"));
    setProperty("controlId", kTemplate);

    const QString text = QStringLiteral("Close All Positions After: (local time)");
    auto* label = Named(new QLabel(text, this), "closeAfterLabel", 0, text);
    timePicker = Named(new QTimeEdit(this), "closeTimePicker", kTimePicker, label);
    timePicker->setDisplayFormat(QStringLiteral("hh:mm:ss AP"));

    SetEngageButton(
        TemplateButton(this, QStringLiteral("Engage"), "closeAfterEngageButton", kEngageButton));

    // The time beside its label, Engage under both; more room goes right and down.
    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(timePicker, 0, 1);
    grid->addWidget(engageButton, 1, 0, 1, 2, Qt::AlignHCenter);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(2, 1);

    // The untouched picker shows the guard's time, 12:55:00 PM.
    WriteFields();
    // Reading back at once passes the time through TimeOfDay, so closeTime holds the value which
    // that function builds from hour, minute and second.
    ReadFields();
}

bool CTabCloseAfter::ReadFields() {
    const QTime t = timePicker->time();
    guard_.closeTime = CloseAfterGuard::TimeOfDay(t.hour(), t.minute(), t.second());
    return true;
}

void CTabCloseAfter::WriteFields() {
    std::tm tm{};
    // A null result means the time could not be converted; the picker then keeps what it showed.
    if (localtime_r(&guard_.closeTime, &tm) == nullptr) return;
    timePicker->setTime(QTime(tm.tm_hour, tm.tm_min, tm.tm_sec));
}

void CTabCloseAfter::ShowGuard() {
    WriteFields();
    ShowEngaged(guard_.engaged);
}

void CTabCloseAfter::ShowEngaged(bool engaged) {
    TitleEngageButton(engaged);
    timePicker->setEnabled(!engaged);
}

std::string CTabCloseAfter::EngageQuestion(const EngageContext&, std::optional<double>) const {
    // The time is quoted from the picker in its own display format, so 12:55 reads "12:55:00 PM"
    // in both places.
    const std::string at = timePicker->time().toString(QStringLiteral("hh:mm:ss AP")).toStdString();
    return "Engage close all after " + at + "? From " + at +
           " until midnight, every day, every position of " + AccountWords() +
           " is closed at market." + OrdersSentence();
}

} // namespace app
