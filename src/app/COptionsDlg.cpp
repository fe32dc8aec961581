/*
 * Edits a set of options that the dialog keeps in its own members. exec() copies them into the
 * controls, and accept() copies the controls back once CheckEntries() finds the host, port and
 * client ID valid. The same check runs on every change of those three fields, showing or hiding
 * the text under each and switching OK. The password and notices buttons open dialogs of their own
 * and take over the results as soon as those are accepted.
 */
#include "app/COptionsDlg.h"

#include "app/DashboardPasswordDialog.h"
#include "app/NoticesDialog.h"

#include "host/SavedSettings.h"
#include "ui/DialogUnits.h"
#include "ui/Named.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace ui;

namespace app {

namespace {

QButtonGroup* RadioGroup(QWidget* parent, const DialogUnits& du, const QString& title,
                         const char* objectName, int top, int firstId,
                         const std::initializer_list<QString>& texts) {
    auto* frame = Named(new QGroupBox(title, parent), objectName, 0, title);
    // 14 units for the title and edges plus 12 for each button: four texts give 62, so the first
    // group, from 7, ends at 69, just above the second at 72.
    du.Place(frame, 7, top, 173, 14 + 12 * static_cast<int>(texts.size()));
    // The buttons are children of `parent`, not of the frame, so they are placed in the dialog's
    // coordinates. The QButtonGroup is what keeps each set exclusive on its own.
    auto* group = new QButtonGroup(parent);
    int index = 0;
    for (const QString& text : texts) {
        // A doubled ampersand shows as one; the name is what the user sees.
        auto* button = Named(new QRadioButton(text, parent),
                             QStringLiteral("%1Radio%2").arg(QLatin1String(objectName)).arg(index),
                             firstId + index, HeardText(text));
        du.Place(button, 15, top + 11 + 12 * index, 160, 10);
        // The position in `texts` becomes the id that checkedId() returns and accept() stores, so
        // reordering the texts changes what a stored index means.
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
    // An exclusive group does not let its checked button be cleared, so exclusivity is lifted for
    // the loop. Afterwards checkedId() is -1, and accept() stores that if the user picks nothing.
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
    setFixedSize(du.Size(367, 170));

    methodGroup = RadioGroup(this, du, QStringLiteral("Price Calculation Method"), "method", 7,
                             kFirstMethodButton,
                             {QStringLiteral("(Bid+Ask)/2"), QStringLiteral("Last Price"),
                              QStringLiteral("Previous Day Close"),
                              QStringLiteral("Bid for long positions && Ask for short")});
    speedGroup =
        RadioGroup(this, du, QStringLiteral("Graph Update Speed"), "speed", 72, kFirstSpeedButton,
                   {QStringLiteral("Fast"), QStringLiteral("Normal"), QStringLiteral("Slow")});

    BuildConnectionControls();

    const QString cancelOrders = QStringLiteral("Cancel working orders when a guard fires");
    cancelOrdersBox = Named(new QCheckBox(cancelOrders, this), "cancelOrdersOnFireBox",
                            kCancelOrdersBox, cancelOrders);
    du.Place(cancelOrdersBox, 9, 128, 171, 10);

    const QString serve = QStringLiteral("Serve the dashboard");
    dashboardCheck = Named(new QCheckBox(serve, this), "serveDashboardCheck", 0, serve);
    du.Place(dashboardCheck, 190, 121, 170, 10);
    const QString setPassword = QStringLiteral("Set dashboard password...");
    dashboardPasswordButton =
        Named(new QPushButton(setPassword, this), "dashboardPasswordButton", 0, setPassword);
    // Keeps this button from taking over from OK as the default when it has the focus.
    dashboardPasswordButton->setAutoDefault(false);
    du.Place(dashboardPasswordButton, 190, 133, 110, 14);
    connect(dashboardPasswordButton, &QPushButton::clicked, this, [this] {
        DashboardPasswordDialog ask(this);
        // Cancelling the inner dialog keeps a password accepted earlier.
        if (ask.exec() == QDialog::Accepted) newDashboardPassword = ask.Password();
    });

    const QString noticesText = QStringLiteral("Notices...");
    noticesButton = Named(new QPushButton(noticesText, this), "noticesButton", 0, noticesText);
    noticesButton->setAutoDefault(false);
    du.Place(noticesButton, 9, 151, 60, 14);
    connect(noticesButton, &QPushButton::clicked, this, [this] {
        NoticesDialog dialog(notices, this);
        if (dialog.exec() != QDialog::Accepted) return;
        notices = dialog.Config();
        // Set on acceptance without comparing old and new, so it is true even if nothing was
        // altered.
        noticesChanged = true;
    });

    okButton = TemplateButton(this, QStringLiteral("OK"), "optionsOkButton", 1);
    okButton->setDefault(true);
    du.Place(okButton, 256, 151, 50, 14);
    cancelButton = TemplateButton(this, QStringLiteral("Cancel"), "optionsCancelButton", 2);
    du.Place(cancelButton, 310, 151, 50, 14);

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void COptionsDlg::BuildConnectionControls() {
    const DialogUnits du(this);
    const QString title = QStringLiteral("Connection to TWS");
    auto* frame = Named(new QGroupBox(title, this), "connectionGroup", 0, title);
    du.Place(frame, 187, 7, 173, 82);

    // A label, its field and, under the field, what is wrong with the entry.
    int top = 19;
    // Each call places one row and moves `top`, captured by reference, down by 23, so the order of
    // the calls is the order on screen: 19, 42 and 65. The last row's problem text ends at 65 + 13
    // + 9 = 87, inside the frame, which ends at 89.
    const auto row = [&](const QString& label, const char* labelName, QWidget* field,
                         const char* fieldName, const QString& problem, const char* problemName) {
        auto* text = Named(new QLabel(label, this), labelName, 0, label);
        du.Place(text, 195, top + 2, 36, 10);
        // Named after its label, so the label has to be created first.
        Named(field, fieldName, 0, text);
        du.Place(field, 233, top, 120, 12);
        auto* said = Named(new QLabel(problem, this), problemName, 0, problem);
        QPalette palette = said->palette();
        palette.setColor(QPalette::WindowText, QColor(176, 0, 0));
        said->setPalette(palette);
        // Each problem text is fixed at creation; CheckEntries() only shows or hides it.
        said->hide();
        du.Place(said, 233, top + 13, 124, 9);
        top += 23;
        return said;
    };
    hostBox = new QLineEdit(this);
    hostProblem = row(QStringLiteral("Host:"), "hostLabel", hostBox, "hostBox",
                      QStringLiteral("A host name or address"), "hostProblem");
    portCombo = new QComboBox(this);
    portCombo->setEditable(true);
    // Otherwise pressing Enter on a typed port would add it to the list of choices.
    portCombo->setInsertPolicy(QComboBox::NoInsert);
    for (const PortChoice& choice : kPortChoices)
        portCombo->addItem(QString::fromLatin1(choice.text));
    portProblem = row(QStringLiteral("Port:"), "portLabel", portCombo, "portCombo",
                      QStringLiteral("A port from 1 to 65535"), "portProblem");
    clientIdBox = new QLineEdit(this);
    clientIdProblem = row(QStringLiteral("Client ID:"), "clientIdLabel", clientIdBox, "clientIdBox",
                          QStringLiteral("A number from 0 to 2147483647"), "clientIdProblem");

    const QString reconnect = QStringLiteral("Reconnect automatically");
    reconnectCheck = Named(new QCheckBox(reconnect, this), "reconnectCheck", 0, reconnect);
    du.Place(reconnectCheck, 190, 95, 170, 10);
    const QString disengaged = QStringLiteral("Start with the guards disengaged");
    startDisengagedCheck =
        Named(new QCheckBox(disengaged, this), "startDisengagedCheck", 0, disengaged);
    du.Place(startDisengagedCheck, 190, 108, 170, 10);

    // CheckEntries() uses the three problem labels and okButton. The constructor creates okButton
    // only after this method returns, so none of these fields may change before then.
    connect(hostBox, &QLineEdit::textChanged, this, [this] { CheckEntries(); });
    connect(portCombo, &QComboBox::editTextChanged, this, [this] { CheckEntries(); });
    connect(clientIdBox, &QLineEdit::textChanged, this, [this] { CheckEntries(); });
}

std::optional<unsigned> COptionsDlg::PortEntered() const {
    // A listed choice counts only when its whole text matches; anything else has to read as a port
    // number. An empty result means that neither did.
    const QString text = portCombo->currentText().trimmed();
    for (const PortChoice& choice : kPortChoices)
        if (text == QLatin1String(choice.text)) return choice.port;
    return SavedSettings::ReadPort(text);
}

bool COptionsDlg::CheckEntries() {
    // All three are worked out before anything is shown, so every wrong field is marked at once
    // and not just the first.
    const bool hostOk = SavedSettings::IsHost(hostBox->text().trimmed());
    const bool portOk = PortEntered().has_value();
    const bool clientIdOk = SavedSettings::ReadClientId(clientIdBox->text()).has_value();
    hostProblem->setVisible(!hostOk);
    portProblem->setVisible(!portOk);
    clientIdProblem->setVisible(!clientIdOk);
    okButton->setEnabled(hostOk && portOk && clientIdOk);
    return okButton->isEnabled();
}

int COptionsDlg::exec() {
    Select(methodGroup, priceMethodIndex);
    Select(speedGroup, graphSpeedIndex);
    hostBox->setText(QString::fromStdString(host));
    // Clears the selection of an earlier opening. Without this, the test below could not tell that
    // the port is missing from the list, and the old choice would stay.
    portCombo->setCurrentIndex(-1);
    for (std::size_t k = 0; k < kPortChoices.size(); ++k)
        if (kPortChoices[k].port == port) portCombo->setCurrentIndex(static_cast<int>(k));
    // A port outside the list is shown as its bare number, which PortEntered() reads back.
    if (portCombo->currentIndex() < 0) portCombo->setEditText(QString::number(port));
    clientIdBox->setText(QString::number(clientId));
    reconnectCheck->setChecked(autoReconnect);
    startDisengagedCheck->setChecked(startDisengaged);
    // Called directly because setting a text that is already there emits no change signal, and the
    // problem texts and OK have to match the fields at opening.
    CheckEntries();
    cancelOrdersBox->setChecked(cancelOrdersOnFire);
    dashboardCheck->setChecked(serveDashboard);
    return QDialog::exec();
}

void COptionsDlg::accept() {
    // Enter in a field may get here while an entry is not valid.
    if (!CheckEntries()) return;
    priceMethodIndex = methodGroup->checkedId();
    graphSpeedIndex = speedGroup->checkedId();
    host = hostBox->text().trimmed().toStdString();
    // The dereference here and the one for the client ID rely on CheckEntries() having just found
    // a value in the same text; on an empty optional they would be undefined.
    port = *PortEntered();
    clientId = *SavedSettings::ReadClientId(clientIdBox->text());
    autoReconnect = reconnectCheck->isChecked();
    startDisengaged = startDisengagedCheck->isChecked();
    cancelOrdersOnFire = cancelOrdersBox->isChecked();
    serveDashboard = dashboardCheck->isChecked();
    // Comes last, so whoever is told of the acceptance finds all members already updated.
    QDialog::accept();
}

} // namespace app
