#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

namespace app {

// Asks an FA login for the name of its master account. The name is taken as typed: TWS
// answers an unknown account with an error of its own.
class CFAAcctNbrDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplate = 138;
    static constexpr int kNameBox = 1007;

    explicit CFAAcctNbrDlg(QWidget* parent = nullptr);

    // The entered name: shown when the dialog opens, read back on OK.
    std::string name;

    QLineEdit* nameBox = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    int exec() override;
    void accept() override;
};

} // namespace app
