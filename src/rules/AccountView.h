#pragma once

// What the guard pages read of the account when the user acts on them: whether TWS is
// connected, and the equity of the latest account summary. The window supplies it.
class AccountView {
public:
    virtual ~AccountView() = default;
    virtual bool Connected() const = 0;
    virtual double Equity() const = 0;
};
