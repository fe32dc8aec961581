#pragma once

#include "supervisor/Supervisor.h"

#include <string>

namespace service {

// One line of what the service does now, for systemd's status: "Connecting to TWS at
// 127.0.0.1:4002", "Waiting for the account from TWS", "Guarding DU1234567: trailing stop
// 2.1 % away". A guarded account names its nearest engaged guard (the one that has used the
// most of its span).
std::string ServiceStatus(const supervisor::Supervisor& core);

// Whether the service guards: connected, TWS linked to IB, and the account whole and ready.
bool Guarding(const supervisor::Supervisor& core);

} // namespace service
