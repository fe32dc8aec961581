/*
 * Asks for one account name and passes it through the member name. exec() shows the current value,
 * and accept() stores the text exactly as typed, even when empty. Cancel goes to reject() and
 * leaves name unchanged.
 */
#include "app/CFAAcctNbrDlg.h"

#include "ui/DialogUnits.h"
#include "ui/Named.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace ui;

namespace app {

CFAAcctNbrDlg::CFAAcctNbrDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("faAccountDialog"));
    setProperty("controlId", kTemplate);
    setWindowTitle(QStringLiteral("FA Account Name "));
    const DialogUnits du(this);
    setFixedSize(du.Size(186, 66));

    auto* label = new QLabel(QStringLiteral("Enter the FA Master Account Name"), this);
    label->setObjectName(QStringLiteral("faAccountLabel"));
    du.Place(label, 7, 7, 172, 9);

    nameBox = Named(new QLineEdit(this), "faAccountNameBox", kNameBox, label);
    du.Place(nameBox, 7, 19, 172, 14);

    okButton = TemplateButton(this, QStringLiteral("OK"), "faAccountOkButton", 1);
    okButton->setDefault(true);
    du.Place(okButton, 75, 45, 50, 14);

    cancelButton = TemplateButton(this, QStringLiteral("Cancel"), "faAccountCancelButton", 2);
    du.Place(cancelButton, 129, 45, 50, 14);

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Fills the box at each opening, so text left over from a cancelled run gives way to name.
int CFAAcctNbrDlg::exec() {
    nameBox->setText(QString::fromStdString(name));
    nameBox->setFocus();
    return QDialog::exec();
}

void CFAAcctNbrDlg::accept() {
    // Stored before the base call because that emits accepted(), and a connected slot should find
    // the new name.
    name = nameBox->text().toStdString();
    QDialog::accept();
}

} // namespace app
