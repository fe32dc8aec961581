#pragma once

#include "rules/Guard.h"
#include "rules/GuardDistance.h"

#include <ctime>
#include <string>
#include <vector>

namespace rules {

// The engaged guards' lines, in the order given: the window shows stop, target, daily loss
// limit, close-all-after. A guard with nothing to show (disengaged, or a daily loss limit
// whose day has no starting equity yet) is left out.
std::vector<GuardDistance> GuardDistances(double equity, const std::vector<const Guard*>& guards,
                                          std::time_t now);

// What the strip and the journal say while a new connection has not yet brought the whole
// account: no guard acts meanwhile.
inline constexpr const char* kWaitingForAccount = "Waiting for the account from TWS";

// "Equity partly delayed: AAPL and ES valued from delayed prices" for the symbols of the
// positions on delayed prices (the first three named, the rest counted); "" for none.
std::string PartlyDelayedText(const std::vector<std::string>& symbols);
// An engage question, with that said under it when the equity is partly delayed.
std::string WithDelayedNote(const std::string& question, const std::vector<std::string>& symbols);

} // namespace rules
