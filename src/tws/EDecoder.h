#pragma once

#include "tws/EWrapper.h"

#include <string>
#include <string_view>

namespace tws {

enum class DispatchResult {
    Done,    // decoded, and its callback ran
    Unknown, // a message id this client does not read; skipped whole
    Bad,     // a field could not be read; nothing was called
};

struct DispatchOutcome {
    DispatchResult result = DispatchResult::Done;
    long long msgId = 0;
    std::string problem; // for Bad: which field and why
};

// Decodes one message (payload without its length prefix) and calls the matching EWrapper
// callback. A message is decoded whole before any callback runs. Exceptions thrown by the
// callback propagate to the caller.
DispatchOutcome dispatchMessage(std::string_view payload, EWrapper& wrapper);

} // namespace tws
