#pragma once

#include <QWidget>

class QPushButton;
class QTimeEdit;

// The "Close All After" tab page: the local time of day after which the account is flattened,
// and the Engage button. The guard's logic comes with the guards; for now the page shows its
// controls and takes what the window hands it.
class CTabCloseAfter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplate = 140;
    static constexpr int kTimePicker = 1015;
    static constexpr int kEngageButton = 1016;

    explicit CTabCloseAfter(QWidget* parent = nullptr);

    // Written by the window on every tick.
    bool connected = false;
    // Set and cleared by the Engage button.
    bool engaged = false;

    QTimeEdit* timePicker = nullptr;
    QPushButton* engageButton = nullptr;
};
