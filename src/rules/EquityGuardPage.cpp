#include "rules/EquityGuardPage.h"

#include "app/DialogUnits.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

EquityGuardControls LayOutEquityGuardPage(QWidget* page, const EquityGuardLayout& layout) {
    const DialogUnits du(page);
    const QString prefix = QString::fromLatin1(layout.prefix);
    EquityGuardControls c;

    auto* amountLabel = new QLabel(layout.amountLabel, page);
    amountLabel->setObjectName(QString::fromLatin1(layout.amountLabelName));
    du.Place(amountLabel, 37, 7, 47, 13);

    c.amountBox = new QLineEdit(QStringLiteral("0"), page);
    c.amountBox->setObjectName(QString::fromLatin1(layout.amountBoxName));
    c.amountBox->setProperty("controlId", layout.amountBoxId);
    c.amountBox->setAccessibleName(amountLabel->text());
    amountLabel->setBuddy(c.amountBox);
    du.Place(c.amountBox, 85, 5, 53, 15);

    c.baseCurrencyRadio = new QRadioButton(QStringLiteral("Base Currency"), page);
    c.baseCurrencyRadio->setObjectName(prefix + QStringLiteral("BaseCurrencyRadio"));
    c.baseCurrencyRadio->setProperty("controlId", layout.baseRadioId);
    c.baseCurrencyRadio->setAccessibleName(c.baseCurrencyRadio->text());
    du.Place(c.baseCurrencyRadio, 145, layout.baseRadioTop, 58, 10);

    c.percentRadio = new QRadioButton(QStringLiteral("Percent"), page);
    c.percentRadio->setObjectName(prefix + QStringLiteral("PercentRadio"));
    c.percentRadio->setProperty("controlId", layout.percentRadioId);
    c.percentRadio->setAccessibleName(c.percentRadio->text());
    du.Place(c.percentRadio, 145, 14, 40, 10);

    c.unitGroup = new QButtonGroup(page);
    c.unitGroup->addButton(c.baseCurrencyRadio, 0);
    c.unitGroup->addButton(c.percentRadio, 1);
    c.baseCurrencyRadio->setChecked(true);

    auto* levelLabel = new QLabel(layout.levelLabel, page);
    levelLabel->setObjectName(QString::fromLatin1(layout.levelLabelName));
    levelLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    du.Place(levelLabel, 34, 26, 47, 13);

    c.levelBox = new QLineEdit(page);
    c.levelBox->setObjectName(QString::fromLatin1(layout.levelBoxName));
    c.levelBox->setProperty("controlId", layout.levelBoxId);
    c.levelBox->setReadOnly(true);
    c.levelBox->setAccessibleName(levelLabel->text());
    levelLabel->setBuddy(c.levelBox);
    du.Place(c.levelBox, 85, 23, 53, 15);

    c.engageButton = new QPushButton(QStringLiteral("Engage"), page);
    c.engageButton->setObjectName(prefix + QStringLiteral("EngageButton"));
    c.engageButton->setProperty("controlId", layout.engageId);
    c.engageButton->setAccessibleName(c.engageButton->text());
    c.engageButton->setAutoDefault(false);
    du.Place(c.engageButton, 88, 39, 61, 14);
    return c;
}
