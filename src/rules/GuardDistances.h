#pragma once

#include "rules/Guard.h"
#include "rules/GuardDistance.h"

#include <ctime>
#include <vector>

// The engaged guards' lines, in the order given: the window shows stop, target, daily loss
// limit, close-all-after. A guard with nothing to show (disengaged, or a daily loss limit
// whose day has no starting equity yet) is left out.
std::vector<GuardDistance> GuardDistances(double equity, const std::vector<const Guard*>& guards,
                                          std::time_t now);
