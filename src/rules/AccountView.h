#pragma once

#include <string>
#include <vector>

// What the guard pages read of the account when the user acts on them: whether TWS is
// connected, the equity of the latest account summary, and the symbols of the positions in it
// valued from TWS's delayed prices. The window supplies it.
class AccountView {
public:
    virtual ~AccountView() = default;
    virtual bool Connected() const = 0;
    virtual double Equity() const = 0;
    virtual std::vector<std::string> DelayedSymbols() const { return {}; }
};
