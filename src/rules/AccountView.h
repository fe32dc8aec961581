#pragma once

#include "rules/Guard.h"

#include <string>
#include <vector>

namespace rules {

// What the guard pages read of the account when the user acts on them: what engaging is
// judged against at this moment (the link, whether the account is whole, the equity, the
// time and how money is written), the equity of the latest account summary for the previews,
// and the symbols of the positions in it valued from TWS's delayed prices. The window
// supplies it.
class AccountView {
public:
    virtual ~AccountView() = default;
    virtual EngageContext EngageContextNow() const = 0;
    virtual double Equity() const = 0;
    virtual std::vector<std::string> DelayedSymbols() const { return {}; }
    // The account the guards act on ("" while TWS has named none), and whether a firing
    // cancels the working orders first.
    virtual std::string AccountName() const { return {}; }
    virtual bool CancelsOrdersOnFire() const { return false; }
};

} // namespace rules
