#pragma once

#include "tws/Contract.h"

#include <string>

namespace broker {

// A fill as the account's positions show it: a row of a supervised account whose quantity
// changed outside a download, whoever placed the order (another client, TWS's window).
// Partial fills that TWS reports in one row are one.
struct SeenFill {
    std::string account;
    tws::Contract contract;
    double before = 0; // the position before and after it
    double after = 0;
    // What it realized, in the base currency (TWS's realized P/L of the contract moved by it,
    // its commission included); 0 when the currency's rate is not known.
    double realized = 0;

    // It opens or adds to a position: from flat, further the same way, or past flat.
    bool Opens() const {
        return (before >= 0 && after > before) || (before <= 0 && after < before) ||
               (before > 0 && after < 0) || (before < 0 && after > 0);
    }
};

// One contract of one account, as the fills of a round trip are kept together.
std::string FillKey(const SeenFill& fill);

} // namespace broker
