/*
 * Holds an action back until the user has typed a random number. The constructor draws the code;
 * an edit of the entry then runs OnEntryEdited, which reads both boxes through ReadBoxes and
 * enables OK on a match. That enabled state is also the record that the match happened, and accept
 * relies on it. ReadWholeNumber does the parsing and leaves its output alone when it fails.
 */
#include "app/CConfirmActionDlg.h"

#include "dashboard/Gate.h"
#include "ui/FieldNotice.h"
#include "ui/Named.h"
#include "ui/Prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cctype>
#include <climits>

using namespace ui;

namespace app {

namespace {

const char* const kNotAnInteger = "Please enter an integer.";

} // namespace

// The whole text has to fit: " -12 " gives -12, while "", "+", "12a" and "1 2" return false with
// `value` untouched.
bool ReadWholeNumber(const std::string& text, int& value) {
    std::size_t k = 0;
    const std::size_t n = text.size();
    // The cast matters because isspace and isdigit are undefined for negative chars, which bytes
    // of non-ASCII text can be.
    while (k < n && std::isspace(static_cast<unsigned char>(text[k])))
        ++k;
    bool negative = false;
    // Takes one sign at most; in "+-5" the minus is left where a digit must stand, and the text is
    // refused.
    if (k < n && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
    const std::size_t digitsStart = k;
    long long v = 0;
    while (k < n && std::isdigit(static_cast<unsigned char>(text[k]))) {
        v = v * 10 + (text[k++] - '0');
        // Checked after each digit, so `v` stays far inside long long however long the text is.
        // The one extra lets 2147483648 pass for now, as it is valid after a minus sign.
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (k == digitsStart) return false;
    while (k < n && std::isspace(static_cast<unsigned char>(text[k])))
        ++k;
    if (k != n) return false;
    if (negative) v = -v;
    // Refuses the 2147483648 let through above when it had no minus.
    if (v > INT_MAX || v < INT_MIN) return false;
    value = static_cast<int>(v);
    return true;
}

// codeText_ is declared before code_ and so is set first, which code_ needs as it is converted
// from it. The number drops leading zeros: "004217" becomes 4217.
CConfirmActionDlg::CConfirmActionDlg(const std::string& caption, Prompt& prompt, QWidget* parent,
                                     const std::string& action)
    : QDialog(parent), prompt_(prompt), codeText_(QString::fromStdString(dashboard::RandomCode())),
      code_(codeText_.toInt()) {
    setObjectName(QStringLiteral("confirmActionDialog"));
    setProperty("controlId", kTemplate);
    setWindowTitle(caption.empty() ? QStringLiteral("Confirmation Dialog")
                                   : QString::fromStdString(caption));
    auto* label =
        new QLabel(QStringLiteral("Enter the following code to confirm your action:"), this);
    label->setObjectName(QStringLiteral("confirmCodeLabel"));
    label->setAlignment(Qt::AlignCenter);
    // The full stop is added here, so callers pass `action` without one.
    const QString said = action.empty() ? QString() : QString::fromStdString(action + ".");
    actionLabel = Named(new QLabel(said, this), "confirmActionLabel", 0, said);
    actionLabel->setAlignment(Qt::AlignCenter);
    QFont bold = actionLabel->font();
    bold.setBold(true);
    actionLabel->setFont(bold);
    actionLabel->setVisible(!action.empty());

    // Room for the widest code and entry there can be, in whatever font the dialog has.
    const QString widest = QStringLiteral("-2147483648");
    codeBox = Named(new RoomLineEdit(widest, codeText_, this), "confirmCodeBox", kCodeBox, label);
    codeBox->setReadOnly(true);
    codeBox->setAlignment(Qt::AlignCenter);
    codeBox->setFocusPolicy(Qt::NoFocus);

    // Empty: nothing stands there for the user to type over.
    entryBox = Named(new RoomLineEdit(widest, QString(), this), "confirmEntryBox", kEntryBox,
                     QStringLiteral("Code"));
    entryBox->setAlignment(Qt::AlignCenter);

    // Under the entry, not in a message box over the very code the user is typing back.
    notice_ =
        new FieldNotice({QString::fromLatin1(kNotAnInteger)}, QStringLiteral("confirmEntryNotice"),
                        QStringLiteral("Code notice"), this);
    notice_->setAlignment(Qt::AlignCenter);
    entryNotice = notice_;

    okButton = TemplateButton(this, QStringLiteral("OK"), "confirmOkButton", 1);
    okButton->setDefault(true);
    // OK is the default button, but Enter does nothing while it is disabled.
    okButton->setEnabled(false);

    cancelButton = TemplateButton(this, QStringLiteral("Cancel"), "confirmCancelButton", 2);
    // As an auto-default button, Cancel would become the default while it had the focus, and Enter
    // would then press it instead of OK.
    cancelButton->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(actionLabel);
    layout->addWidget(label);
    layout->addWidget(codeBox, 0, Qt::AlignHCenter);
    layout->addWidget(entryBox, 0, Qt::AlignHCenter);
    layout->addWidget(notice_);
    layout->addLayout(buttons);
    // As large as its texts need, in any font, and no larger.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // accept is virtual, so the click runs this class's override with its checks, although the
    // base's is named.
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Every edit by the user, as it happens.
    connect(entryBox, &QLineEdit::textEdited, this, [this] { OnEntryEdited(); });
    entryBox->setFocus();
}

// Reads into locals first, so the members change together or not at all. After "42" is edited to
// "42x", entry_ is still 42 and the notice shows.
bool CConfirmActionDlg::ReadBoxes() {
    int code = code_;
    int entry = entry_;
    if (!ReadWholeNumber(codeBox->text().toStdString(), code) ||
        !ReadWholeNumber(entryBox->text().toStdString(), entry)) {
        notice_->Say(QString::fromLatin1(kNotAnInteger));
        return false;
    }
    notice_->Say(QString());
    code_ = code;
    entry_ = entry;
    return true;
}

// Compares numbers, not texts: for the code "004217" both "4217" and "004217" match, while "421"
// on the way there does not.
void CConfirmActionDlg::OnEntryEdited() {
    if (!ReadBoxes()) return;
    // Once right, OK stays available whatever is typed afterwards.
    if (entry_ == code_) okButton->setEnabled(true);
}

// A later entry must still read as an integer: after a match, "42170" is accepted and Entry()
// returns it, but "4217x" or an empty box brings the notice and keeps the dialog open. The button
// is tested first, so a call before the match returns without touching the notice.
void CConfirmActionDlg::accept() {
    // OK stands for the confirmation already given; a later entry does not take it back.
    if (!okButton->isEnabled() || !ReadBoxes()) return;
    QDialog::accept();
}

} // namespace app
