#include "app/COptionsDlg.h"

#include "ui/DialogUnits.h"
#include "ui/Named.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

namespace {

QButtonGroup* RadioGroup(QWidget* parent, const DialogUnits& du, const QString& title,
                         const char* objectName, int top, int firstId,
                         const std::initializer_list<QString>& texts) {
    auto* frame = Named(new QGroupBox(title, parent), objectName, 0, title);
    du.Place(frame, 7, top, 173, 14 + 12 * static_cast<int>(texts.size()));
    auto* group = new QButtonGroup(parent);
    int index = 0;
    for (const QString& text : texts) {
        // A doubled ampersand shows as one; the name is what the user sees.
        auto* button = Named(new QRadioButton(text, parent),
                             QStringLiteral("%1Radio%2").arg(QLatin1String(objectName)).arg(index),
                             firstId + index,
                             QString(text).replace(QStringLiteral("&&"), QStringLiteral("&")));
        du.Place(button, 15, top + 11 + 12 * index, 160, 10);
        group->addButton(button, index);
        ++index;
    }
    return group;
}

// Checks the button at `index`, or none when there is no such button.
void Select(QButtonGroup* group, int index) {
    QAbstractButton* button = group->button(index);
    if (button != nullptr) {
        button->setChecked(true);
        return;
    }
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons())
        b->setChecked(false);
    group->setExclusive(true);
}

} // namespace

COptionsDlg::COptionsDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("optionsDialog"));
    setProperty("controlId", kTemplate);
    setWindowTitle(QStringLiteral("Tervalo Options"));
    const DialogUnits du(this);
    setFixedSize(du.Size(187, 162));

    methodGroup = RadioGroup(this, du, QStringLiteral("Price Calculation Method"), "method", 7,
                             kFirstMethodButton,
                             {QStringLiteral("(Bid+Ask)/2"), QStringLiteral("Last Price"),
                              QStringLiteral("Previous Day Close"),
                              QStringLiteral("Bid for long positions && Ask for short")});
    speedGroup =
        RadioGroup(this, du, QStringLiteral("Graph Update Speed"), "speed", 72, kFirstSpeedButton,
                   {QStringLiteral("Fast"), QStringLiteral("Normal"), QStringLiteral("Slow")});

    const QString cancelOrders = QStringLiteral("Cancel working orders when a guard fires");
    cancelOrdersBox = Named(new QCheckBox(cancelOrders, this), "cancelOrdersOnFireBox",
                            kCancelOrdersBox, cancelOrders);
    du.Place(cancelOrdersBox, 9, 126, 171, 10);

    okButton = TemplateButton(this, QStringLiteral("OK"), "optionsOkButton", 1);
    okButton->setDefault(true);
    du.Place(okButton, 76, 141, 50, 14);
    cancelButton = TemplateButton(this, QStringLiteral("Cancel"), "optionsCancelButton", 2);
    du.Place(cancelButton, 130, 141, 50, 14);

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

int COptionsDlg::exec() {
    Select(methodGroup, priceMethodIndex);
    Select(speedGroup, graphSpeedIndex);
    cancelOrdersBox->setChecked(cancelOrdersOnFire);
    return QDialog::exec();
}

void COptionsDlg::accept() {
    priceMethodIndex = methodGroup->checkedId();
    graphSpeedIndex = speedGroup->checkedId();
    cancelOrdersOnFire = cancelOrdersBox->isChecked();
    QDialog::accept();
}
