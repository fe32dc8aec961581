#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <ctime>
#include <optional>
#include <string>

namespace rules {
class Guard;
}
namespace supervisor {
class Supervisor;
}

namespace dashboard {

// One guard as GET /api/state lists it.
QJsonObject GuardJson(const supervisor::Supervisor& core, const rules::Guard& guard);
// GET /api/state as compact JSON text. `internet` is the Internet lamp of a face that probes
// it; none is "off". The positions and orders, its bulk, are written straight to text rather
// than built as objects first: a thousand of each take a fraction of the time.
QByteArray StateText(const supervisor::Supervisor& core, std::optional<bool> internet);
// GET /api/equity: the samples taken and the engaged guards' levels.
QJsonObject EquityJson(const supervisor::Supervisor& core);
// One row of the journal: {"time","operation","status"}.
QJsonObject JournalRowJson(const std::string& time, const std::string& operation,
                           const std::string& status);

// What the strip says of a guard's distance, in plain numbers and the base currency: "Stop
// 119047.45 USD — 2500.00 USD (2.1 %) away", "Close all at 15:55:00 — 0:05:00 left".
std::string DistanceText(const supervisor::Supervisor& core, const rules::Guard& guard,
                         std::time_t now);

// A local time of day of the API: "HH:MM:SS", or "HH:MM" when `seconds` is false. None for
// anything else (out of range, other shapes).
std::optional<int> ReadTimeOfDay(const QString& text, bool seconds);

QByteArray Compact(const QJsonObject& object);

} // namespace dashboard
