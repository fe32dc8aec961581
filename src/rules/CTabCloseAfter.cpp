/*
 * Builds the page that picks a local time of day and engages the closing of all positions after
 * it. The time is held in closeTime as a moment on 1 January 2000: WriteFields puts it into the
 * picker and ReadFields takes it back. A click on the button reads the picker, asks through prompt
 * and flips engaged, with the picker locked while engaged.
 */
#include "rules/CTabCloseAfter.h"

#include "app/DialogUnits.h"
#include "app/Prompt.h"

#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QTimeEdit>

CTabCloseAfter::CTabCloseAfter(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("closeAfterPage"));
    setProperty("controlId", kTemplate);
    const DialogUnits du(this);
    resize(du.Size(237, 55));

    auto* label = new QLabel(QStringLiteral("Close All Positions After: (local time)"), this);
    label->setObjectName(QStringLiteral("closeAfterLabel"));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setWordWrap(true);
    du.Place(label, 43, 12, 83, 19);

    timePicker = new QTimeEdit(this);
    timePicker->setObjectName(QStringLiteral("closeTimePicker"));
    timePicker->setProperty("controlId", kTimePicker);
    timePicker->setDisplayFormat(QStringLiteral("hh:mm:ss AP"));
    timePicker->setAccessibleName(label->text());
    label->setBuddy(timePicker);
    du.Place(timePicker, 132, 12, 61, 14);

    engageButton = new QPushButton(QStringLiteral("Engage"), this);
    engageButton->setObjectName(QStringLiteral("closeAfterEngageButton"));
    engageButton->setProperty("controlId", kEngageButton);
    engageButton->setAccessibleName(engageButton->text());
    // Keeps Enter in a surrounding dialog from pressing this button.
    engageButton->setAutoDefault(false);
    du.Place(engageButton, 88, 39, 61, 14);

    // The untouched picker shows 12:55:00 PM.
    std::tm start{};
    start.tm_year = 2000 - 1900;
    start.tm_mday = 1;
    start.tm_hour = 12;
    start.tm_min = 55;
    // With -1, mktime itself works out whether daylight saving applies on that date.
    start.tm_isdst = -1;
    closeTime = std::mktime(&start);
    WriteFields();
    ReadFields();

    connect(engageButton, &QPushButton::clicked, this, [this] { OnBnClickedEngage(); });
}

// The date is fixed so that only the time of day varies: 3:05:00 PM in the picker becomes 15:05:00
// on that day.
void CTabCloseAfter::ReadFields() {
    const QTime t = timePicker->time();
    std::tm tm{};
    tm.tm_year = 2000 - 1900;
    tm.tm_mday = 1;
    tm.tm_hour = t.hour();
    tm.tm_min = t.minute();
    tm.tm_sec = t.second();
    tm.tm_isdst = -1;
    closeTime = std::mktime(&tm);
}

void CTabCloseAfter::WriteFields() {
    std::tm tm{};
    // A time that cannot be converted leaves the picker as it was.
    if (localtime_r(&closeTime, &tm) == nullptr) return;
    timePicker->setTime(QTime(tm.tm_hour, tm.tm_min, tm.tm_sec));
}

void CTabCloseAfter::OnBnClickedEngage() {
    if (prompt == nullptr) return;
    ReadFields();
    // Handled before the connection test, so disengaging also works without a link.
    if (engaged) {
        if (!prompt->Ask("Do you want to disengage Close All Position After?")) return;
        engaged = false;
        engageButton->setText(QStringLiteral("Engage"));
        timePicker->setEnabled(true);
        return;
    }
    if (!connected) {
        prompt->Tell("You are not connected to TWS");
        return;
    }
    if (!prompt->Ask("Do you want to engage Close All Position After?")) return;
    engaged = true;
    engageButton->setText(QStringLiteral("Disengage"));
    timePicker->setEnabled(false);
}
