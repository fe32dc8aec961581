#pragma once

#include "notices/NoticeConfig.h"

#include <QDialog>

#include <array>
#include <memory>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace notices {
class Notifier;
}

namespace app {

// The notices to the trader's phone, from Options: each channel's fields (tokens and
// passwords masked), the events each one gets, the daily summary's time, and a test notice
// to what is typed now, before it is kept.
class NoticesDialog : public QDialog {
    Q_OBJECT
public:
    explicit NoticesDialog(const notices::NoticeConfig& config, QWidget* parent = nullptr);
    ~NoticesDialog() override;

    // What is typed, over the settings the dialog does not show (Telegram's API address).
    notices::NoticeConfig Config() const;

    QLineEdit* ntfyUrlBox = nullptr;
    QLineEdit* ntfyTokenBox = nullptr;
    QLineEdit* telegramTokenBox = nullptr;
    QLineEdit* telegramChatBox = nullptr;
    QLineEdit* smtpUrlBox = nullptr;
    QLineEdit* smtpUserBox = nullptr;
    QLineEdit* smtpPasswordBox = nullptr;
    QLineEdit* mailFromBox = nullptr;
    QLineEdit* mailToBox = nullptr;
    QLineEdit* webhookUrlBox = nullptr;
    QLineEdit* summaryTimeBox = nullptr;
    // Per channel (ntfy, Telegram, e-mail, webhook), a box per event in the order of
    // notices::Event.
    using EventBoxes = std::array<QCheckBox*, 7>;
    std::array<EventBoxes, 4> eventBoxes{};
    QPushButton* testButton = nullptr;
    // Each channel's result of the last test notice, or why none went.
    QLabel* testResult = nullptr;
    QLabel* problem = nullptr;
    QDialogButtonBox* buttons = nullptr;

    void accept() override;

private:
    void SendTest();
    void TestDone(const std::string& text);

    notices::NoticeConfig config_;
    std::shared_ptr<notices::Notifier> tester_;
};

} // namespace app
