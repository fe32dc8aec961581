#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QPushButton;
class QRadioButton;

// The price calculation method, the graph update speed and whether a firing guard cancels
// the working orders first. The indices are the positions of the checked buttons in their
// groups, -1 when none is checked; the caller decides what they mean.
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
    bool cancelOrdersOnFire = false;

    QButtonGroup* methodGroup = nullptr;
    QButtonGroup* speedGroup = nullptr;
    QCheckBox* cancelOrdersBox = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    int exec() override;
    void accept() override;
};
