/*
 * Carries a guard's distance, unit and level through engaging, saving and restoring, and words
 * them for the journal. The derived guard supplies the level arithmetic, the saved key names and
 * the final Engage(level), which both a fresh engagement and a restored one go through. Restoring
 * repeats the distance check used for engaging, so a saved guard meets the same range.
 */
#include "rules/EquityGuard.h"

#include "rules/GuardNumbers.h"

#include <cmath>

namespace rules {

std::optional<std::string> DistanceRefusal(double distance, int unit) {
    if (unit == UNIT_PERCENT) {
        // Written as a negated range so that NaN, which fails every comparison, is refused too; 0
        // and 100 are both outside.
        if (!(distance > 0 && distance < 100)) return std::string("Enter a valid value ]0-100[");
    } else if (!(distance > 0)) {
        return std::string("Enter a valid value > 0");
    }
    return std::nullopt;
}

std::optional<std::string> EquityGuard::EngageRefusal() const {
    return DistanceRefusal(distance, unit);
}

std::optional<std::string> EquityGuard::RuleRefusal(const EngageContext&) const {
    if (auto refusal = EngageRefusal()) return refusal;
    // The default maximum is infinity, which no distance exceeds, so the cast below only ever sees
    // a finite maximum.
    if (distance > MaxDistance())
        return "Enter a valid value of at most " +
               std::to_string(static_cast<long long>(MaxDistance()));
    return std::nullopt;
}

void EquityGuard::EngageNow(const EngageContext& context, std::optional<double> shownLevel) {
    Engage(shownLevel ? *shownLevel : LevelAt(context.equity));
}

void EquityGuard::Save(SavedValues& values) const {
    values["engaged"] = BoolText(engaged);
    if (!engaged) return;
    values[Names().distanceKey] = DecimalText(distance);
    values["unit"] = UnitText(unit);
    values[Names().levelKey] = DecimalText(Level());
}

void EquityGuard::Restore(const SavedValues& values, std::time_t,
                          std::vector<std::string>& problems) {
    const SavedNames& n = Names();
    SavedReader r(values, problems);
    const double maxDistance = MaxDistance();
    double savedDistance = distance;
    int savedUnit = unit;
    double level = Level();
    bool savedEngaged = false;
    bool ok = r.Take(
        n.distanceKey, n.distanceName,
        [&](const std::string& t) { return ReadSavedNumber(t, 0, maxDistance); }, DecimalText,
        savedDistance);
    // Take stands before `&& ok` so that it still runs after an earlier failure; the other way
    // round, the remaining values would be skipped.
    ok = r.Take("unit", std::string(n.name) + " unit", ReadSavedUnit, UnitText, savedUnit) && ok;
    ok = r.Take(
             n.levelKey, n.levelName,
             [](const std::string& t) {
                 return ReadSavedNumber(t, 0, std::numeric_limits<double>::max());
             },
             FormatLevel, level) &&
         ok;
    ok = r.Take("engaged", std::string(n.name) + " state", ReadSavedBool, EngagedText,
                savedEngaged) &&
         ok;
    // Distance and unit are kept even when the guard ends up disengaged.
    distance = savedDistance;
    unit = savedUnit;
    engaged = false;
    if (!savedEngaged) return;
    // Engaged with a value missing or unusable, it would act at a level nobody chose.
    if (!ok || EngageRefusal() || !(level > 0)) {
        r.Report(std::string("Saved engaged ") + n.name + " is not valid: left disengaged");
        return;
    }
    // The saved level is passed on as it stands, not worked out again from the current equity.
    Engage(level);
}

std::string EquityGuard::HitText(double equity, GuardActions& actions) const {
    const AmountText money = [&actions](double value) { return actions.JournalMoney(value); };
    return "Equity Value: " + money(equity) + ", " + LevelText(money) + actions.OnAccount();
}

std::string EquityGuard::LevelText(const AmountText& money) const {
    return std::string(Names().levelWord) + " " + money(Level());
}

std::string EquityGuard::RestoredText(const AmountText& money) const {
    return "Restored: " + LevelText(money);
}

} // namespace rules
