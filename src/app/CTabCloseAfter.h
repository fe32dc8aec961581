#pragma once

#include "app/GuardPage.h"

class QTimeEdit;
namespace rules {
class CloseAfterGuard;
}

namespace app {

// The "Close All After" tab page: the local time of day after which the account is flattened,
// and the Engage button. Engage asks first and then locks the picker until Disengage. The
// close time and the engaged flag are the guard's; the page shows and edits them.
class CTabCloseAfter : public GuardPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 140;
    static constexpr int kTimePicker = 1015;
    static constexpr int kEngageButton = 1016;

    // Gives the guard its first close time, 1 January 2000 12:55:00 local time. `guard`,
    // `account` and `prompt` must outlive the page.
    CTabCloseAfter(rules::CloseAfterGuard& guard, const rules::AccountView& account,
                   ui::Prompt& prompt, QWidget* parent = nullptr);

    // The picker's time of day on 1 January 2000 becomes the guard's close time (it always
    // reads), and back.
    bool ReadFields() override;
    void WriteFields();
    // Shows the guard as it stands (restored at start): its time, locked while engaged.
    void ShowGuard() override;

    QTimeEdit* timePicker = nullptr;

protected:
    std::string DisengageQuestion() const override {
        return "Do you want to disengage Close All Position After?";
    }
    std::string EngageQuestion(const rules::EngageContext&, std::optional<double>) const override;
    void ShowEngaged(bool engaged) override;

private:
    rules::CloseAfterGuard& guard_;
};

} // namespace app
