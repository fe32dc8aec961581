#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QPushButton;
namespace rules {
class AccountView;
class Guard;
struct EngageContext;
} // namespace rules
namespace ui {
class Prompt;
}

namespace app {

// What every guard's tab page shares: the Engage (or Disengage) button and the flow behind
// it. The page reads its fields into the guard and shows what the guard decides; whether the
// guard can be engaged now, and at which level, is the guard's to say, in one call.
class GuardPage : public QWidget {
    Q_OBJECT
public:
    // The Engage (or Disengage) button. Reads the fields into the guard; an entry that does
    // not read is said by its field's notice and nothing else happens. Engaged, it disengages
    // once the user lets the guard go (see ConfirmDisengage). Otherwise it tells why the guard
    // cannot be engaged now, or shows the level an engagement takes, asks (with the delayed-prices
    // note when the level comes from the equity) and engages at the level the question showed.
    void OnBnClickedEngage();
    // Disengages the guard without asking (the supervised account changed); false when it
    // was not engaged.
    bool Disengage();

    // Reads the fields into the guard; false when one does not read, which the notice under
    // it then says (and clears once it reads).
    virtual bool ReadFields() = 0;
    // Shows the guard as it stands (restored at start): its fields, and its engaged state with
    // the controls locked while engaged.
    virtual void ShowGuard() = 0;
    // After the guard's check: what the check may have moved (a level, a lock).
    virtual void ShowChecked() {}
    // Follows a guard engaged or disengaged elsewhere (a switch of account, say).
    void FollowGuard();

    QPushButton* engageButton = nullptr;

protected:
    // `guard`, `account` and `prompt` must outlive the page.
    GuardPage(rules::Guard& guard, const rules::AccountView& account, ui::Prompt& prompt,
              QWidget* parent);

    // `button`, a child of the page, becomes its Engage button.
    void SetEngageButton(QPushButton* button);
    // The button says "Engage" or "Disengage", and screen readers hear which.
    void TitleEngageButton(bool engaged);

    virtual std::string DisengageQuestion() const = 0;
    // Shows the level an engagement at `context` takes (none for a guard without a level)
    // before the question asks about it.
    virtual void ShowPreview(const rules::EngageContext&, std::optional<double>) {}
    // The question asked before engaging at `level`, as `context` judged it: what will happen,
    // "Engage the trailing stop at 121,539.60, 2,000.00 below the equity of 123,539.60? When
    // the equity falls to it, every position of DU1234567 is closed at market.", then the lock
    // a hit leaves and what becomes of the working orders.
    virtual std::string EngageQuestion(const rules::EngageContext& context,
                                       std::optional<double> level) const;
    // The guard within a sentence: "the trailing stop".
    virtual std::string GuardWords() const;
    // What a hit leaves behind, as a sentence with its leading blank: " Then the account is
    // kept flat until 17:00."; "" for nothing.
    virtual std::string LockSentence() const { return {}; }
    // "DU1234567", or "the account" while TWS has named none.
    std::string AccountWords() const;
    // " Working orders are cancelled first." or " Working orders are not cancelled."
    std::string OrdersSentence() const;
    // The button engaged or disengaged the guard: the page shows it so, the fields locked
    // while it is engaged.
    virtual void ShowEngaged(bool engaged) = 0;

    const rules::AccountView& account_;
    ui::Prompt& prompt_;

private:
    // Whether the user lets the engaged guard go. A guard that refuses it now says why in a
    // message box and stays; one whose lock holds takes the typed-back code; any other a Yes
    // to DisengageQuestion().
    bool ConfirmDisengage();

    rules::Guard& guard_;
};

} // namespace app
