/*
 * Edits the settings of a cooldown guard in place and shows whether it is engaged and cooling
 * down. A changed text in a box runs ReadFields, which writes to the guard only when all four
 * boxes read; WriteFields carries the guard's values the other way. ShowGuard refreshes
 * everything, while ShowChecked updates the lock state and the cooldown text. The page holds the
 * guard by reference and keeps no settings of its own, so the guard must outlive it.
 */
#include "app/CooldownPage.h"

#include "rules/CooldownGuard.h"
#include "rules/GuardNumbers.h"
#include "rules/SavedValues.h"
#include "ui/FieldNotice.h"
#include "ui/Named.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace rules;
using namespace ui;

namespace app {

namespace {

constexpr const char* kNotANumber = "Please enter a number.";
// The upper bound is spelled out here, but ReadFields takes it from CooldownGuard::kLongestCool,
// so the two must be changed together.
constexpr const char* kNotMinutes = "Please enter a whole number from 1 to 1439.";
constexpr const char* kNotACount = "Please enter a whole number from 0 to 1000.";

} // namespace

CooldownPage::CooldownPage(CooldownGuard& guard, const AccountView& account, Prompt& prompt,
                           QWidget* parent)
    : GuardPage(guard, account, prompt, parent), guard_(guard) {
    setObjectName(QStringLiteral("cooldownPage"));
    setProperty("controlId", kTemplate);

    auto* grid = new QGridLayout(this);
    int row = 0;
    // Adds one setting as two grid rows, the label and box above and the notice below, which is
    // why `row` advances twice. The notice comes back through the reference parameter, the box as
    // the result.
    const auto field = [&](const QString& text, const char* name, int id, const char* bad,
                           const QString& quiet, ui::FieldNotice*& notice) {
        auto* label = Named(new QLabel(text, this), (std::string(name) + "Label").c_str(), 0, text);
        auto* box = Named(new QLineEdit(this), (std::string(name) + "Box").c_str(), id, label);
        notice = new FieldNotice({QString::fromLatin1(bad)},
                                 QString::fromLatin1(name) + QStringLiteral("Notice"), quiet, this);
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(box, row++, 1);
        grid->addWidget(notice, row++, 1);
        connect(box, &QLineEdit::textChanged, this, [this] { ReadFields(); });
        return box;
    };
    tripsBox = field(QStringLiteral("Losing round trips in a row (0 for none):"), "cooldownTrips",
                     kTripsBox, kNotACount, QStringLiteral("Losing round trips"), tripsNotice);
    lossBox = field(QStringLiteral("Or a realized loss of (empty for none):"), "cooldownLoss",
                    kLossBox, kNotANumber, QStringLiteral("Realized loss"), lossNotice);
    lossMinutesBox =
        field(QStringLiteral("Within (minutes):"), "cooldownLossMinutes", kLossMinutesBox,
              kNotMinutes, QStringLiteral("Within"), lossMinutesNotice);
    coolMinutesBox =
        field(QStringLiteral("Cool down for (minutes):"), "cooldownCoolMinutes", kCoolMinutesBox,
              kNotMinutes, QStringLiteral("Cool down for"), coolMinutesNotice);
    stateLabel = Named(new QLabel(this), "cooldownState", 0, QStringLiteral("Cooldown"));
    SetEngageButton(
        TemplateButton(this, QStringLiteral("Engage"), "cooldownEngageButton", kEngageButton));
    grid->addWidget(engageButton, row++, 0, 1, 2, Qt::AlignHCenter);
    grid->addWidget(stateLabel, row++, 0, 1, 2);
    // Column 2 and the row after the state label hold nothing; they take the spare room, so the
    // fields stay together at the top left.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(row, 1);
    // Must come after all four fields exist: filling a box fires textChanged, and ReadFields then
    // uses every box and notice.
    WriteFields();
}

// Updates all four notices before it gives up, so several wrong fields are marked at once. The
// minutes must read even when no loss is set.
bool CooldownPage::ReadFields() {
    const auto trips = ReadSavedInteger(tripsBox->text().toStdString(), 0, 1000);
    double loss = 0;
    const QString lossText = lossBox->text().trimmed();
    // An empty box leaves `loss` at 0, which means no loss trigger. A negative number such as -5
    // is refused with the same notice as text that is no number.
    const bool lossReads =
        lossText.isEmpty() || (ReadDecimalNumber(lossText.toStdString(), loss) && loss >= 0);
    const auto lossMinutes =
        ReadSavedInteger(lossMinutesBox->text().toStdString(), 1, CooldownGuard::kLongestCool);
    const auto coolMinutes =
        ReadSavedInteger(coolMinutesBox->text().toStdString(), 1, CooldownGuard::kLongestCool);
    tripsNotice->Say(trips ? QString() : QString::fromLatin1(kNotACount));
    lossNotice->Say(lossReads ? QString() : QString::fromLatin1(kNotANumber));
    lossMinutesNotice->Say(lossMinutes ? QString() : QString::fromLatin1(kNotMinutes));
    coolMinutesNotice->Say(coolMinutes ? QString() : QString::fromLatin1(kNotMinutes));
    if (!trips || !lossReads || !lossMinutes || !coolMinutes) return false;
    guard_.losingTrips = static_cast<int>(*trips);
    guard_.loss = loss;
    guard_.lossMinutes = static_cast<int>(*lossMinutes);
    guard_.coolMinutes = static_cast<int>(*coolMinutes);
    return true;
}

void CooldownPage::WriteFields() {
    tripsBox->setText(QString::number(guard_.losingTrips));
    lossBox->setText(guard_.loss > 0 ? QString::fromStdString(DecimalText(guard_.loss))
                                     : QString());
    lossMinutesBox->setText(QString::number(guard_.lossMinutes));
    coolMinutesBox->setText(QString::number(guard_.coolMinutes));
    ReadFields();
}

void CooldownPage::ShowGuard() {
    WriteFields();
    ShowEngaged(guard_.engaged);
}

void CooldownPage::ShowChecked() {
    // The trips box's enabled state serves as the record of what the page last showed, so no
    // separate flag is needed.
    if (guard_.engaged != !tripsBox->isEnabled()) ShowEngaged(guard_.engaged);
    stateLabel->setText(guard_.HoldsLock() ? QString::fromStdString(guard_.CoolingText())
                                           : QString());
}

// Joins whichever triggers are set with "or". With 3 trips, no loss and 30 minutes it asks about
// "the cooldown of 30 minutes after 3 losing round trips in a row".
std::string CooldownPage::EngageQuestion(const rules::EngageContext&, std::optional<double>) const {
    std::string after;
    if (guard_.losingTrips > 0)
        after = std::to_string(guard_.losingTrips) + " losing round trips in a row";
    if (guard_.loss > 0)
        after += (after.empty() ? "a realized loss of " : " or a realized loss of ") +
                 FormatLevel(guard_.loss) + " within " + std::to_string(guard_.lossMinutes) +
                 " minutes";
    return "Do you want to engage the cooldown of " + std::to_string(guard_.coolMinutes) +
           " minutes after " + after + "?";
}

// The boxes must be switched before ShowChecked runs: it compares them with the guard and would
// otherwise call back here without end.
void CooldownPage::ShowEngaged(bool engaged) {
    TitleEngageButton(engaged);
    for (QLineEdit* box : {tripsBox, lossBox, lossMinutesBox, coolMinutesBox})
        box->setEnabled(!engaged);
    ShowChecked();
}

} // namespace app
