/*
 * Runs the Engage button shared by the guard pages. A click reads the fields, then either lets an
 * engaged guard go after confirmation or previews a level, asks about it and engages at it. The
 * derived page supplies the fields, the preview and the wording, while the guard decides whether
 * engaging or disengaging is refused. The button must be set before a click, a retitle or
 * FollowGuard can work, since its title also records which state the page last showed.
 */
#include "app/GuardPage.h"

#include "app/CConfirmActionDlg.h"

#include "rules/AccountView.h"
#include "rules/Guard.h"
#include "rules/GuardDistances.h"
#include "ui/MoneyText.h"
#include "ui/Named.h"
#include "ui/Prompt.h"

#include <cctype>
#include <cmath>

#include <QPushButton>

using namespace rules;
using namespace ui;

namespace app {

GuardPage::GuardPage(Guard& guard, const AccountView& account, Prompt& prompt, QWidget* parent)
    : QWidget(parent), account_(account), prompt_(prompt), guard_(guard) {}

void GuardPage::SetEngageButton(QPushButton* button) {
    engageButton = button;
    // In a dialog, pressing Enter in a field clicks an auto-default button, so this keeps Enter
    // from engaging the guard.
    engageButton->setAutoDefault(false);
    connect(engageButton, &QPushButton::clicked, this, [this] { OnBnClickedEngage(); });
}

void GuardPage::TitleEngageButton(bool engaged) {
    Retitle(engageButton, engaged ? QStringLiteral("Disengage") : QStringLiteral("Engage"));
}

bool GuardPage::ConfirmDisengage() {
    // The refusal comes first, so the user is never asked to confirm something the guard would not
    // allow at this moment.
    if (const auto refusal = guard_.DisengageRefusal(account_.EngageContextNow().now)) {
        prompt_.Tell(*refusal);
        return false;
    }
    if (!guard_.HoldsLock()) return prompt_.Ask(DisengageQuestion());
    // A lock holds: lifting it takes what an emergency action takes.
    CConfirmActionDlg confirm("Disengage " + std::string(guard_.Name()), prompt_, this);
    return confirm.exec() == QDialog::Accepted;
}

std::string GuardPage::GuardWords() const {
    std::string title = guard_.Title();
    // An empty title has no first letter to lower. The cast to unsigned char matters because
    // tolower is undefined for negative char values.
    if (!title.empty())
        title[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[0])));
    return "the " + title;
}

std::string GuardPage::AccountWords() const {
    const std::string account = account_.AccountName();
    return account.empty() ? std::string("the account") : account;
}

std::string GuardPage::OrdersSentence() const {
    return account_.CancelsOrdersOnFire() ? " Working orders are cancelled first."
                                          : " Working orders are not cancelled.";
}

std::string GuardPage::EngageQuestion(const EngageContext& context,
                                      std::optional<double> level) const {
    const auto money = [](double value) { return MoneyText(value).toStdString(); };
    const double at = level.value_or(0);
    // The side of the equity picks the wording: a level of 98,000 with equity at 100,000 reads
    // "2,000.00 below" and "falls", a level of 105,000 reads "5,000.00 above" and "rises".
    const bool below = at < context.equity;
    return "Engage " + GuardWords() + " at " + money(at) + ", " +
           money(std::fabs(context.equity - at)) + (below ? " below" : " above") +
           " the equity of " + money(context.equity) + "? When the equity " +
           (below ? "falls" : "rises") + " to it, every position of " + AccountWords() +
           " is closed at market." + LockSentence() + OrdersSentence();
}

void GuardPage::OnBnClickedEngage() {
    if (!ReadFields()) return;
    if (guard_.IsEngaged()) {
        if (ConfirmDisengage()) Disengage();
        return;
    }
    // Taken once and reused for the refusal, the preview, the question and the engagement, so
    // equity that moves while the prompt is open does not change the level agreed to.
    const EngageContext context = account_.EngageContextNow();
    if (const auto refusal = guard_.RefuseEngaging(context)) {
        prompt_.Tell(*refusal);
        return;
    }
    const std::optional<double> level = guard_.PreviewLevel(context);
    ShowPreview(context, level);
    std::string question = EngageQuestion(context, level);
    // A level taken from an equity valued partly on delayed prices is said to be so.
    if (level) question = WithDelayedNote(question, account_.DelayedSymbols());
    if (!prompt_.Ask(question)) return;
    // The context of the question: the level it showed stands.
    if (const auto refusal = guard_.Engage(context, level)) {
        // A Yes is not yet an engagement: the guard can still refuse here, and the page then keeps
        // its disengaged look.
        prompt_.Tell(*refusal);
        return;
    }
    ShowEngaged(true);
}

void GuardPage::FollowGuard() {
    // The title is compared with the exact text TitleEngageButton sets, so the two must change
    // together.
    const bool shown = engageButton->text() == QLatin1String("Disengage");
    if (shown != guard_.IsEngaged()) ShowGuard();
}

bool GuardPage::Disengage() {
    if (!guard_.IsEngaged()) return false;
    guard_.Disengage();
    ShowEngaged(false);
    return true;
}

} // namespace app
