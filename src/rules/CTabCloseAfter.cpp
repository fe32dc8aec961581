#include "rules/CTabCloseAfter.h"

#include "app/DialogUnits.h"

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
    // The untouched picker shows 12:55:00 PM.
    timePicker->setTime(QTime(12, 55, 0));
    timePicker->setAccessibleName(label->text());
    label->setBuddy(timePicker);
    du.Place(timePicker, 132, 12, 61, 14);

    engageButton = new QPushButton(QStringLiteral("Engage"), this);
    engageButton->setObjectName(QStringLiteral("closeAfterEngageButton"));
    engageButton->setProperty("controlId", kEngageButton);
    engageButton->setAccessibleName(engageButton->text());
    engageButton->setAutoDefault(false);
    du.Place(engageButton, 88, 39, 61, 14);
}
