/*
 * Asks the user to type back a displayed code before an action goes ahead. Each edit runs
 * ReadBoxes, which parses both boxes with ReadWholeNumber and shows a notice when one is not a
 * whole number. The first match enables OK, and from then on that enabled state is the
 * confirmation which accept checks.
 */
#include "rules/CConfirmActionDlg.h"

#include "rules/ConfirmationCode.h"
#include "ui/DialogUnits.h"
#include "ui/Named.h"
#include "ui/Prompt.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cctype>
#include <climits>

// Accepts surrounding spaces and one sign, but nothing else around the digits: " +42 " gives 42,
// while "4 2", "42x" and "" fail. `value` is written only on success.
bool ReadWholeNumber(const std::string& text, int& value) {
    std::size_t k = 0;
    const std::size_t n = text.size();
    while (k < n && std::isspace(static_cast<unsigned char>(text[k])))
        ++k;
    bool negative = false;
    if (k < n && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
    const std::size_t digitsStart = k;
    long long v = 0;
    while (k < n && std::isdigit(static_cast<unsigned char>(text[k]))) {
        v = v * 10 + (text[k++] - '0');
        // Stops long input before it can overflow. One more than INT_MAX is let through because
        // "-2147483648" is a valid int; without the minus the range test below refuses it.
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (k == digitsStart) return false;
    while (k < n && std::isspace(static_cast<unsigned char>(text[k])))
        ++k;
    if (k != n) return false;
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    value = static_cast<int>(v);
    return true;
}

CConfirmActionDlg::CConfirmActionDlg(const std::string& caption, Prompt& prompt, QWidget* parent)
    : QDialog(parent), prompt_(prompt), code_(NextConfirmationCode()) {
    setObjectName(QStringLiteral("confirmActionDialog"));
    setProperty("controlId", kTemplate);
    setWindowTitle(caption.empty() ? QStringLiteral("Confirmation Dialog")
                                   : QString::fromStdString(caption));
    const DialogUnits du(this);
    resize(du.Size(186, 91));

    auto* label =
        new QLabel(QStringLiteral("Enter the following code to confirm your action:"), this);
    label->setObjectName(QStringLiteral("confirmCodeLabel"));
    label->setAlignment(Qt::AlignCenter);
    du.Place(label, 7, 7, 172, 12);

    codeBox = Named(new QLineEdit(QString::number(code_), this), "confirmCodeBox", kCodeBox,
                    label->text());
    codeBox->setReadOnly(true);
    codeBox->setAlignment(Qt::AlignCenter);
    // Keeps the keyboard in the entry box, since the code is only to be read.
    codeBox->setFocusPolicy(Qt::NoFocus);
    du.Place(codeBox, 63, 20, 59, 15);

    entryBox = Named(new QLineEdit(QString::number(entry_), this), "confirmEntryBox", kEntryBox,
                     QStringLiteral("Code"));
    entryBox->setAlignment(Qt::AlignCenter);
    du.Place(entryBox, 63, 40, 59, 15);

    // Under the entry, not in a message box over the very code the user is typing back.
    entryNotice = Named(new QLabel(this), "confirmEntryNotice", 0, QStringLiteral("Code notice"));
    entryNotice->setAlignment(Qt::AlignCenter);
    entryNotice->setStyleSheet(QStringLiteral("color: #b00000"));
    du.Place(entryNotice, 7, 57, 172, 10);

    okButton = TemplateButton(this, QStringLiteral("OK"), "confirmOkButton", 1);
    okButton->setDefault(true);
    okButton->setEnabled(false);
    du.Place(okButton, 40, 70, 50, 14);

    cancelButton = TemplateButton(this, QStringLiteral("Cancel"), "confirmCancelButton", 2);
    // Keeps OK the default button for Enter even while Cancel has the focus.
    cancelButton->setAutoDefault(false);
    du.Place(cancelButton, 97, 70, 50, 14);

    // accept is virtual, so the click reaches the override below with its checks, not the base
    // version.
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Every edit by the user, as it happens.
    connect(entryBox, &QLineEdit::textEdited, this, [this] { OnEntryEdited(); });
    entryBox->setFocus();
}

bool CConfirmActionDlg::ReadBoxes() {
    // Read into locals first, so that a failure in either box leaves both members as they were.
    int code = code_;
    int entry = entry_;
    if (!ReadWholeNumber(codeBox->text().toStdString(), code) ||
        !ReadWholeNumber(entryBox->text().toStdString(), entry)) {
        entryNotice->setText(QStringLiteral("Please enter an integer."));
        // The accessible name follows the text, so a screen reader gets the message too; it
        // returns to the neutral name once the boxes can be read.
        entryNotice->setAccessibleName(entryNotice->text());
        return false;
    }
    entryNotice->clear();
    entryNotice->setAccessibleName(QStringLiteral("Code notice"));
    code_ = code;
    entry_ = entry;
    return true;
}

void CConfirmActionDlg::OnEntryEdited() {
    if (!ReadBoxes()) return;
    // Once right, OK stays available whatever is typed afterwards.
    if (entry_ == code_) okButton->setEnabled(true);
}

void CConfirmActionDlg::accept() {
    // OK stands for the confirmation already given; a later entry does not take it back.
    if (!okButton->isEnabled() || !ReadBoxes()) return;
    QDialog::accept();
}
