#pragma once

#include "rules/AccountView.h"

// The link and the equity the guard pages read, set by the test as the window would have
// them.
struct TestAccount : AccountView {
    bool connected = false;
    double equity = 0;
    bool Connected() const override { return connected; }
    double Equity() const override { return equity; }
};
