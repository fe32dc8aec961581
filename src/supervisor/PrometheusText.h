#pragma once

#include "supervisor/Supervisor.h"

#include <chrono>
#include <string>

namespace supervisor {

// The supervisor's state and what it has done, in Prometheus's text format (version 0.0.4):
// metrics named tervalo_*, in base units (seconds, ratios), counters ending in _total, money
// in the account's base currency with a currency label. `now` is the guards' monotonic clock,
// for the age of the newest price. Nothing is read from outside: the same supervisor and the
// same `now` give the same text.
std::string PrometheusText(const Supervisor& core, std::chrono::steady_clock::time_point now);

// A label's value as the format writes it: backslash, double quote and line end escaped.
std::string PrometheusLabel(const std::string& value);

} // namespace supervisor
