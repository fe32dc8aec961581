#pragma once

#include <QWidget>

class AccountView;
class CloseAfterGuard;
class Prompt;
class QPushButton;
class QTimeEdit;

// The "Close All After" tab page: the local time of day after which the account is flattened,
// and the Engage button. Engage asks first and then locks the picker until Disengage. The
// close time and the engaged flag are the guard's; the page shows and edits them.
class CTabCloseAfter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplate = 140;
    static constexpr int kTimePicker = 1015;
    static constexpr int kEngageButton = 1016;

    // Gives the guard its first close time, 1 January 2000 12:55:00 local time. `guard`,
    // `account` and `prompt` must outlive the page.
    CTabCloseAfter(CloseAfterGuard& guard, const AccountView& account, Prompt& prompt,
                   QWidget* parent = nullptr);

    // Button 1016.
    void OnBnClickedEngage();
    // The picker's time of day on 1 January 2000 becomes the guard's close time, and back.
    void ReadFields();
    void WriteFields();
    // Shows the guard as it stands (restored at start): its time, locked while engaged.
    void ShowGuard();

    QTimeEdit* timePicker = nullptr;
    QPushButton* engageButton = nullptr;

private:
    CloseAfterGuard& guard_;
    const AccountView& account_;
    Prompt& prompt_;
};
