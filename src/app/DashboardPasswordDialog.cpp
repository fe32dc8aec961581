/*
 * Asks for a new password twice and keeps it only once both entries agree and the dashboard's own
 * check has no objection. The OK button leads to accept(), which either shows the reason for
 * refusing and leaves the dialog open, or stores the password and closes. Callers read Password()
 * after the dialog was accepted; until then it is empty.
 */
#include "app/DashboardPasswordDialog.h"

#include "dashboard/Password.h"
#include "ui/Named.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace ui;

namespace app {

DashboardPasswordDialog::DashboardPasswordDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dashboardPasswordDialog"));
    setWindowTitle(QStringLiteral("Set dashboard password"));
    auto* form = new QFormLayout(this);
    // Builds one masked row and returns its box; the label also goes to Named with the box.
    const auto field = [&](const QString& text, const char* labelName, const char* boxName) {
        auto* label = Named(new QLabel(text, this), labelName, 0, text);
        auto* box = Named(new QLineEdit(this), boxName, 0, label);
        box->setEchoMode(QLineEdit::Password);
        form->addRow(label, box);
        return box;
    };
    passwordBox =
        field(QStringLiteral("Password:"), "dashboardPasswordLabel", "dashboardPasswordBox");
    againBox = field(QStringLiteral("Again:"), "dashboardAgainLabel", "dashboardAgainBox");
    problem = Named(new QLabel(this), "dashboardPasswordProblem", 0, QString());
    QPalette palette = problem->palette();
    palette.setColor(QPalette::WindowText, QColor(176, 0, 0));
    problem->setPalette(palette);
    form->addRow(problem);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("dashboardPasswordButtons"));
    form->addRow(buttons);
    // accept is virtual, so this connection runs the override below, checks included.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DashboardPasswordDialog::accept() {
    const std::string password = passwordBox->text().toStdString();
    QString said;
    // The comparison comes first, so PasswordRefusal judges only a pair that matches. Two empty
    // boxes match and are left to it.
    if (againBox->text() != passwordBox->text())
        said = QStringLiteral("The two passwords differ");
    else if (const auto refusal = dashboard::PasswordRefusal(password))
        said = QString::fromStdString(*refusal);
    // Set on success too, which clears the message of an earlier failed try.
    problem->setText(said);
    problem->setAccessibleName(said);
    if (!said.isEmpty()) return;
    password_ = password;
    QDialog::accept();
}

} // namespace app
