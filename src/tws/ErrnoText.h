#pragma once

#include <string>

namespace tws {

// The system's text for an errno value, such as "Connection refused". Safe from any thread,
// unlike strerror.
std::string errnoText(int err);

} // namespace tws
