#pragma once

#include "journal/Clock.h"
#include "rules/AccountView.h"
#include "ui/MoneyText.h"

#include <chrono>
#include <string>

// The link, the account and the equity the guard pages read, set by the test as the window
// would have them. A connected account is whole unless the test says otherwise; the time is
// the clock's, when one is given.
struct TestAccount : rules::AccountView {
    bool connected = false;
    bool whole = true;
    double equity = 0;
    const journal::Clock* clock = nullptr;
    std::string account;  // "" while TWS has named none
    bool cancels = false; // a firing cancels the working orders first

    rules::EngageContext EngageContextNow() const override {
        rules::EngageContext context;
        context.connected = connected;
        context.whole = whole;
        context.equity = equity;
        if (clock != nullptr) context.now = std::chrono::system_clock::to_time_t(clock->now());
        context.money = [](double value) { return ui::MoneyText(value).toStdString(); };
        return context;
    }
    double Equity() const override { return equity; }
    std::string AccountName() const override { return account; }
    bool CancelsOrdersOnFire() const override { return cancels; }
};
