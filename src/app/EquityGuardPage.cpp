/*
 * Builds the distance, unit and level controls of an equity guard's page and carries values
 * between them and the guard. An edit or a picked unit runs OnDistanceChanged, which reads the
 * controls into the guard and, if they read, previews the level for the equity of the moment.
 * After a check ShowLevel goes the other way, from the guard to the controls, and ShowGuard does
 * so for the whole page. The engage flow of the base class calls ReadFields, ShowPreview and
 * ShowEngaged in that order. The guard holds the settings, so a refused entry stays in the box and
 * leaves the guard's last good distance untouched.
 */
#include "app/EquityGuardPage.h"

#include "rules/AccountView.h"
#include "rules/EquityGuard.h"
#include "rules/GuardNumbers.h"
#include "ui/FieldNotice.h"
#include "ui/MoneyText.h"
#include "ui/Named.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>
#include <string>

using namespace rules;
using namespace ui;

namespace app {

// The template is copied, but its plain C strings are copied as pointers: they must live as long
// as the page, because the questions are read from them at each click. The base class and this one
// each keep a reference to the same guard, here with its equity type.
EquityGuardPage::EquityGuardPage(const Template& t, EquityGuard& guard, const AccountView& account,
                                 Prompt& prompt, QWidget* parent)
    : GuardPage(guard, account, prompt, parent), template_(t), guard_(guard) {
    setObjectName(QString::fromLatin1(t.pageName));
    setProperty("controlId", t.id);
    const QString prefix = QString::fromLatin1(t.prefix);

    auto* distanceLabel =
        Named(new QLabel(t.distanceLabel, this), t.distanceLabelName, 0, t.distanceLabel);
    distanceBox = Named(new RoomLineEdit(QStringLiteral("1000000.00"), QStringLiteral("0"), this),
                        t.distanceBoxName, t.distanceBoxId, distanceLabel);

    baseCurrencyRadio = Named(new QRadioButton(QStringLiteral("Base Currency"), this),
                              prefix + QStringLiteral("BaseCurrencyRadio"), t.baseRadioId,
                              QStringLiteral("Base Currency"));
    percentRadio =
        Named(new QRadioButton(QStringLiteral("Percent"), this),
              prefix + QStringLiteral("PercentRadio"), t.percentRadioId, QStringLiteral("Percent"));
    // The button ids are the unit constants themselves, so the checked id can be compared with a
    // unit directly.
    unitGroup_ = new QButtonGroup(this);
    unitGroup_->addButton(baseCurrencyRadio, UNIT_BASE_CURRENCY);
    unitGroup_->addButton(percentRadio, UNIT_PERCENT);
    baseCurrencyRadio->setChecked(true);

    QStringList notices{QString::fromLatin1(kNotANumber)};
    // The range text asks the guard for its maximum, which works here because guard_ is bound
    // before the constructor's body runs.
    notices << QString::fromStdString(OutOfRangeText());
    distanceNotice = new FieldNotice(
        notices, QString::fromLatin1(t.distanceNoticeName),
        QString(t.distanceLabel).remove(QLatin1Char(':')) + QStringLiteral(" notice"), this);

    auto* levelLabel = Named(new QLabel(t.levelLabel, this), t.levelLabelName, 0, t.levelLabel);
    levelBox = Named(new RoomLineEdit(MoneyText(-99999999.99), QString(), this), t.levelBoxName,
                     t.levelBoxId, levelLabel);
    levelBox->setReadOnly(true);

    SetEngageButton(Named(new QPushButton(QStringLiteral("Engage"), this),
                          prefix + QStringLiteral("EngageButton"), t.engageId,
                          QStringLiteral("Engage")));

    // Fields on the left, their units to the right, the notice under the field it is about;
    // what room the page gets beyond that goes right and down.
    grid_ = new QGridLayout(this);
    const Qt::Alignment labelAlignment = Qt::AlignRight | Qt::AlignVCenter;
    grid_->addWidget(distanceLabel, 0, 0, labelAlignment);
    grid_->addWidget(distanceBox, 0, 1);
    auto* units = new QVBoxLayout;
    units->setSpacing(0);
    units->addWidget(baseCurrencyRadio);
    units->addWidget(percentRadio);
    grid_->addLayout(units, 0, 2);
    grid_->addWidget(distanceNotice, 1, 1, 1, 2);
    grid_->addWidget(levelLabel, 2, 0, labelAlignment);
    grid_->addWidget(levelBox, 2, 1);
    grid_->addWidget(engageButton, 3, 0, 1, 3, Qt::AlignHCenter);
    grid_->setColumnStretch(3, 1);
    grid_->setRowStretch(4, 1);

    // Both signals come from the user alone: setText() and setChecked() do not raise them.
    // WriteFields and CheckUnit can therefore update the controls without coming back here.
    connect(distanceBox, &QLineEdit::textEdited, this, [this] { OnDistanceChanged(); });
    connect(unitGroup_, &QButtonGroup::idClicked, this, [this] { OnDistanceChanged(); });
}

// Engage and the stretching row below it move down to make room. With Engage in row 3, AddRows(2)
// puts it in row 5, moves the stretch from row 4 to row 6 and returns 3, leaving rows 3 and 4 to
// the caller. The position is looked up in the grid, so a further call adds its rows below the
// earlier ones.
int EquityGuardPage::AddRows(int rows) {
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid_->getItemPosition(grid_->indexOf(engageButton), &row, &column, &rowSpan, &columnSpan);
    grid_->removeWidget(engageButton);
    grid_->setRowStretch(row + 1, 0);
    grid_->addWidget(engageButton, row + rows, 0, 1, 3, Qt::AlignHCenter);
    grid_->setRowStretch(row + rows + 1, 1);
    return row;
}

std::string EquityGuardPage::OutOfRangeText() const {
    // A page without a maximum refuses only what lies below 0.
    // The guard's largest distance, a whole number.
    const double maxDistance = guard_.MaxDistance();
    // An infinite maximum means no upper limit. It has to be caught before the cast below, since
    // infinity has no integer value.
    if (!std::isfinite(maxDistance)) return "Please enter a number of 0 or more.";
    return "Please enter a number between 0 and " +
           std::to_string(static_cast<long long>(maxDistance)) + ".";
}

// Distance and unit are taken together or not at all: both refusals return before the guard is
// written.
bool EquityGuardPage::ReadFields() {
    double value = guard_.distance;
    if (!ReadDecimalNumber(distanceBox->text().toStdString(), value)) {
        distanceNotice->Say(QString::fromLatin1(kNotANumber));
        return false;
    }
    // Both ends are allowed: 0 and the maximum itself pass.
    if (value < 0 || value > guard_.MaxDistance()) {
        distanceNotice->Say(QString::fromStdString(OutOfRangeText()));
        return false;
    }
    distanceNotice->Say(QString());
    guard_.distance = value;
    // Anything but Percent, even no checked button, counts as base currency.
    guard_.unit = unitGroup_->checkedId() == UNIT_PERCENT ? UNIT_PERCENT : UNIT_BASE_CURRENCY;
    return true;
}

void EquityGuardPage::WriteFields() {
    const QString text = QString::fromStdString(DecimalText(guard_.distance));
    // Setting the same text again would still move the cursor to the end, so an unchanged box is
    // left alone.
    if (distanceBox->text() != text) distanceBox->setText(text);
    distanceNotice->Say(QString()); // the guard's own distance always reads
    CheckUnit(guard_.unit);
}

void EquityGuardPage::CheckUnit(int unit) {
    (unit == UNIT_PERCENT ? percentRadio : baseCurrencyRadio)->setChecked(true);
}

// The lock is recursive, so a holder may call another method that takes it on the same thread.
void EquityGuardPage::OnDistanceChanged() {
    std::lock_guard lock(lock_);
    if (!ReadFields()) return;
    // LevelAt works from the equity passed in, so the preview needs no engaged guard. After a
    // refused entry the box keeps the level of the last good one.
    levelBox->setText(MoneyText(guard_.LevelAt(account_.Equity())));
    // The distance box keeps what is being typed: rewriting it would eat a trailing point.
    CheckUnit(guard_.unit);
}

void EquityGuardPage::ShowLevel() {
    if (!guard_.engaged) return;
    std::lock_guard lock(lock_);
    levelBox->setText(MoneyText(guard_.Level()));
    // The distance is rewritten too, in the guard's normal form; while engaged the box is
    // disabled, so no typing is disturbed.
    WriteFields();
}

void EquityGuardPage::SetControlsEnabled(bool enabled) {
    distanceBox->setEnabled(enabled);
    baseCurrencyRadio->setEnabled(enabled);
    percentRadio->setEnabled(enabled);
}

// Without a level the box keeps what it showed.
void EquityGuardPage::ShowPreview(const EngageContext&, std::optional<double> level) {
    if (level) levelBox->setText(MoneyText(*level));
}

void EquityGuardPage::ShowEngaged(bool engaged) {
    TitleEngageButton(engaged);
    SetControlsEnabled(!engaged);
}

void EquityGuardPage::ShowGuard() {
    std::lock_guard lock(lock_);
    WriteFields();
    // A disengaged guard has no level of its own to show here, so the box is left as it was.
    if (guard_.engaged) levelBox->setText(MoneyText(guard_.Level()));
    ShowEngaged(guard_.engaged);
}

} // namespace app
