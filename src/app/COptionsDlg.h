#pragma once

#include "notices/NoticeConfig.h"

#include <QDialog>

#include <array>
#include <optional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace app {

// The price calculation method and the graph update speed. The indices are the positions of
// the checked buttons in their groups, -1 when none is checked; the caller decides what
// they mean. Beside them, the TWS endpoint and two start-up choices: an entry that is not
// valid says so beside its field and keeps OK disabled. Below them, whether a firing guard
// cancels the working orders first.
class COptionsDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplate = 144;
    static constexpr int kFirstMethodButton = 1019;
    static constexpr int kFirstSpeedButton = 1023;
    static constexpr int kCancelOrdersBox = 1026;

    explicit COptionsDlg(QWidget* parent = nullptr);

    int priceMethodIndex = 0;
    int graphSpeedIndex = 0;
    bool cancelOrdersOnFire = true;

    QButtonGroup* methodGroup = nullptr;
    QButtonGroup* speedGroup = nullptr;
    QCheckBox* cancelOrdersBox = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    // The TWS endpoint and the start-up choices: exec() shows them, OK takes them.
    std::string host = "127.0.0.1";
    unsigned port = 7496;
    int clientId = 0;
    bool autoReconnect = true;
    bool startDisengaged = false;

    // The standard ports, as the port box offers them; any other number may be typed.
    struct PortChoice {
        const char* text;
        unsigned port;
    };
    static constexpr std::array<PortChoice, 4> kPortChoices{{{"TWS live (7496)", 7496},
                                                             {"TWS paper (7497)", 7497},
                                                             {"IB Gateway live (4001)", 4001},
                                                             {"IB Gateway paper (4002)", 4002}}};
    // The port in the port box: a choice's, or a number typed; nothing when it is neither.
    std::optional<unsigned> PortEntered() const;

    QLineEdit* hostBox = nullptr;
    QComboBox* portCombo = nullptr;
    QLineEdit* clientIdBox = nullptr;
    // Beside each field, shown while its entry is not valid.
    QLabel* hostProblem = nullptr;
    QLabel* portProblem = nullptr;
    QLabel* clientIdProblem = nullptr;
    QCheckBox* reconnectCheck = nullptr;
    QCheckBox* startDisengagedCheck = nullptr;

    // The dashboard: whether the window serves it, and a new password typed twice with
    // "Set dashboard password..." ("" when none was).
    bool serveDashboard = false;
    std::string newDashboardPassword;
    QCheckBox* dashboardCheck = nullptr;
    QPushButton* dashboardPasswordButton = nullptr;

    // The notices to the trader's phone, worked in their own dialog ("Notices..."); changed
    // only when that dialog's OK was pressed.
    notices::NoticeConfig notices;
    bool noticesChanged = false;
    QPushButton* noticesButton = nullptr;

    int exec() override;
    void accept() override;

private:
    void BuildConnectionControls();
    // Shows what is wrong beside each field; OK only while nothing is. True when all is valid.
    bool CheckEntries();
};

} // namespace app
