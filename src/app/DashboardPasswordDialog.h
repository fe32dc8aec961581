#pragma once

#include <QDialog>

#include <string>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace app {

// "Set dashboard password...": the password typed twice in masked fields. OK takes it only
// when both are the same and long enough, and says under them what is wrong otherwise.
class DashboardPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit DashboardPasswordDialog(QWidget* parent = nullptr);

    // The password taken by OK.
    const std::string& Password() const { return password_; }

    QLineEdit* passwordBox = nullptr;
    QLineEdit* againBox = nullptr;
    QLabel* problem = nullptr;
    QDialogButtonBox* buttons = nullptr;

    void accept() override;

private:
    std::string password_;
};

} // namespace app
