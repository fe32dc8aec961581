#pragma once

#include <QWidget>

#include <ctime>

class Prompt;
class QPushButton;
class QTimeEdit;

// The "Close All After" tab page: the local time of day after which the account is flattened,
// and the Engage button. Engage asks first and then locks the picker until Disengage.
class CTabCloseAfter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplate = 140;
    static constexpr int kTimePicker = 1015;
    static constexpr int kEngageButton = 1016;

    explicit CTabCloseAfter(QWidget* parent = nullptr);

    // Button 1016.
    void OnBnClickedEngage();
    // The picker's time of day on 1 January 2000 becomes the close time, and back.
    void ReadFields();
    void WriteFields();

    // Where notices and questions go; set by the window before the page is used.
    Prompt* prompt = nullptr;
    // Local time; only its time of day counts. Starts at 1 January 2000, 12:55:00.
    std::time_t closeTime = 0;

    // Written by the window on every tick.
    bool connected = false;
    // Set and cleared by the Engage button.
    bool engaged = false;

    QTimeEdit* timePicker = nullptr;
    QPushButton* engageButton = nullptr;
};
