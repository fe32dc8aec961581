/*
 * Builds the page on which the user sets a guard's distance and unit, sees the resulting level and
 * engages or disengages the guard. Edits go through ReadFields into the guard, which holds the
 * state, and the level shown is worked out from it and the account's equity. WriteFields,
 * ShowLevel and ShowGuard carry the state back to the controls. ShowEngaged keeps the button's
 * text and the enabled inputs in step with the engaged flag, so it follows each change of that
 * flag here.
 */
#include "rules/EquityGuardPage.h"

#include "rules/AccountView.h"
#include "rules/EquityGuard.h"
#include "rules/GuardNumbers.h"
#include "ui/DialogUnits.h"
#include "ui/Named.h"
#include "ui/Prompt.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <string>

EquityGuardPage::EquityGuardPage(const Template& t, EquityGuard& guard, const AccountView& account,
                                 Prompt& prompt, QWidget* parent)
    : QWidget(parent), template_(t), guard_(guard), account_(account), prompt_(prompt) {
    setObjectName(QString::fromLatin1(t.pageName));
    setProperty("controlId", t.id);
    const DialogUnits du(this);
    resize(du.Size(237, 55));
    const QString prefix = QString::fromLatin1(t.prefix);

    auto* distanceLabel =
        Named(new QLabel(t.distanceLabel, this), t.distanceLabelName, 0, t.distanceLabel);
    du.Place(distanceLabel, 37, 7, 47, 13);
    distanceBox = Named(new QLineEdit(QStringLiteral("0"), this), t.distanceBoxName,
                        t.distanceBoxId, t.distanceLabel);
    distanceLabel->setBuddy(distanceBox);
    du.Place(distanceBox, 85, 5, 53, 15);

    baseCurrencyRadio = Named(new QRadioButton(QStringLiteral("Base Currency"), this),
                              prefix + QStringLiteral("BaseCurrencyRadio"), t.baseRadioId,
                              QStringLiteral("Base Currency"));
    du.Place(baseCurrencyRadio, 145, t.baseRadioTop, 58, 10);
    percentRadio =
        Named(new QRadioButton(QStringLiteral("Percent"), this),
              prefix + QStringLiteral("PercentRadio"), t.percentRadioId, QStringLiteral("Percent"));
    du.Place(percentRadio, 145, 14, 40, 10);
    unitGroup_ = new QButtonGroup(this);
    // The button ids are the unit values themselves, which lets ReadFields compare checkedId()
    // with UNIT_PERCENT.
    unitGroup_->addButton(baseCurrencyRadio, UNIT_BASE_CURRENCY);
    unitGroup_->addButton(percentRadio, UNIT_PERCENT);
    baseCurrencyRadio->setChecked(true);

    auto* levelLabel = Named(new QLabel(t.levelLabel, this), t.levelLabelName, 0, t.levelLabel);
    levelLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    du.Place(levelLabel, 34, 26, 47, 13);
    levelBox = Named(new QLineEdit(this), t.levelBoxName, t.levelBoxId, t.levelLabel);
    levelBox->setReadOnly(true);
    levelLabel->setBuddy(levelBox);
    du.Place(levelBox, 85, 23, 53, 15);

    engageButton =
        Named(new QPushButton(QStringLiteral("Engage"), this),
              prefix + QStringLiteral("EngageButton"), t.engageId, QStringLiteral("Engage"));
    // In a dialog an auto-default button can be pressed by Enter, so finishing a number in the
    // distance box could start an engagement.
    engageButton->setAutoDefault(false);
    du.Place(engageButton, 88, 39, 61, 14);

    // textEdited and idClicked come from the user's actions, not from setText or setChecked.
    // WriteFields and CheckUnit can therefore update the controls without calling
    // OnDistanceChanged again.
    connect(distanceBox, &QLineEdit::textEdited, this, [this] { OnDistanceChanged(); });
    connect(unitGroup_, &QButtonGroup::idClicked, this, [this] { OnDistanceChanged(); });
    connect(engageButton, &QPushButton::clicked, this, [this] { OnBnClickedEngage(); });
}

// Copies the inputs to the guard, or tells the user what is wrong and returns false. The guard is
// written after both checks, so a refused entry leaves its distance and unit as they were.
bool EquityGuardPage::ReadFields() {
    float value = guard_.distance;
    if (!ReadDecimalNumber(distanceBox->text().toStdString(), value)) {
        prompt_.Tell("Please enter a number.");
        return false;
    }
    // Zero is accepted here, so a user can pass through "0" on the way to "0.5"; EngageRefusal
    // turns it down when engaging.
    if (value < 0 || value > template_.maxDistance) {
        prompt_.Tell("Please enter a number between 0 and " +
                     std::to_string(static_cast<long long>(template_.maxDistance)) + ".");
        return false;
    }
    guard_.distance = value;
    guard_.unit = unitGroup_->checkedId() == UNIT_PERCENT ? UNIT_PERCENT : UNIT_BASE_CURRENCY;
    return true;
}

void EquityGuardPage::WriteFields() {
    const QString text = QString::fromStdString(DecimalText(guard_.distance));
    // setText moves the cursor to the end and drops the selection, so an unchanged text is left
    // alone.
    if (distanceBox->text() != text) distanceBox->setText(text);
    CheckUnit(guard_.unit);
}

void EquityGuardPage::CheckUnit(int unit) {
    (unit == UNIT_PERCENT ? percentRadio : baseCurrencyRadio)->setChecked(true);
}

void EquityGuardPage::OnDistanceChanged() {
    std::lock_guard lock(lock_);
    if (!ReadFields()) return;
    levelBox->setText(QString::fromStdString(FormatLevel(guard_.LevelAt(account_.Equity()))));
    // The distance box keeps what is being typed: rewriting it would eat a trailing point.
    CheckUnit(guard_.unit);
}

// Refreshes the level of an engaged guard. While disengaged the box keeps the preview that
// OnDistanceChanged put there.
void EquityGuardPage::ShowLevel() {
    if (!guard_.engaged) return;
    std::lock_guard lock(lock_);
    levelBox->setText(QString::fromStdString(FormatLevel(guard_.Level())));
    WriteFields();
}

void EquityGuardPage::SetControlsEnabled(bool enabled) {
    distanceBox->setEnabled(enabled);
    baseCurrencyRadio->setEnabled(enabled);
    percentRadio->setEnabled(enabled);
}

// Refuses nothing by default. OnBnClickedEngage asks this once the level is known and before it
// puts the question to the user.
std::optional<std::string> EquityGuardPage::RefuseEngagingAt(float, float) const {
    return std::nullopt;
}

std::string EquityGuardPage::EngageQuestion(float) const {
    return template_.engageQuestion;
}

void EquityGuardPage::ShowEngaged(bool engaged) {
    Retitle(engageButton, engaged ? QStringLiteral("Disengage") : QStringLiteral("Engage"));
    SetControlsEnabled(!engaged);
}

// One button serves both directions, chosen by the guard's engaged flag. Engaging passes the link
// check, the distance check and the level check in that order, and each refusal returns before the
// guard is changed.
void EquityGuardPage::OnBnClickedEngage() {
    if (!ReadFields()) return;
    if (guard_.engaged) {
        if (!prompt_.Ask(template_.disengageQuestion)) return;
        guard_.engaged = false;
        ShowEngaged(false);
        return;
    }
    if (!account_.Connected()) {
        prompt_.Tell("You are not connected to TWS");
        return;
    }
    if (const auto refusal = guard_.EngageRefusal()) {
        prompt_.Tell(*refusal);
        return;
    }
    // The equity is read once, so the level and the check against it rest on the same figure even
    // if the account moves meanwhile.
    const float equity = account_.Equity();
    const float level = guard_.LevelAt(equity);
    if (const auto refusal = RefuseEngagingAt(level, equity)) {
        prompt_.Tell(*refusal);
        return;
    }
    // The level is shown before the question so the user can see what is being agreed to.
    // Answering no leaves it in the box with the guard still disengaged.
    levelBox->setText(QString::fromStdString(FormatLevel(level)));
    if (!prompt_.Ask(EngageQuestion(level))) return;
    // Takes the level from before the question, not a new one: the equity may have moved while the
    // prompt was open.
    guard_.Engage(level);
    ShowEngaged(true);
}

// Brings the whole page in line with the guard. A disengaged guard leaves the level box untouched,
// since it has no level in force.
void EquityGuardPage::ShowGuard() {
    std::lock_guard lock(lock_);
    WriteFields();
    if (guard_.engaged) levelBox->setText(QString::fromStdString(FormatLevel(guard_.Level())));
    ShowEngaged(guard_.engaged);
}

// Disengages without asking, unlike the button. The result tells the caller whether anything
// changed: false means the guard was already disengaged.
bool EquityGuardPage::Disengage() {
    if (!guard_.engaged) return false;
    guard_.engaged = false;
    ShowEngaged(false);
    return true;
}
