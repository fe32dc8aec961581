#pragma once

// A broker link with the window's hooks recorded, for tests.

#include "broker/CInteractiveBrokersBase.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A US stock as TWS describes one.
inline tws::Contract Stock(const char* symbol, int conId) {
    tws::Contract c;
    c.conId = conId;
    c.symbol = symbol;
    c.secType = "STK";
    c.currency = "USD";
    return c;
}

class TestBroker : public broker::CInteractiveBrokersBase {
public:
    using broker::CInteractiveBrokersBase::CInteractiveBrokersBase;
    using broker::CInteractiveBrokersBase::error;

    std::vector<std::string> reports; // what reached the report hook
    struct Entry {
        std::string operation, status;
        bool notice;
    };
    std::vector<Entry> journal; // what the link journalled
    int timersStarted = 0;
    int timersStopped = 0;
    int prompts = 0;
    std::optional<std::string> answer; // the FA master account name typed, or Cancel

    void error(const std::string& text) override { reports.push_back(text); }
    void Journal(const std::string& operation, const std::string& status, bool notice) override {
        journal.push_back({operation, status, notice});
    }
    std::vector<std::string> JournalLines() const {
        std::vector<std::string> out;
        for (const auto& e : journal)
            out.push_back(e.operation + " | " + e.status + (e.notice ? " | notice" : ""));
        return out;
    }
    // Where the next Connect goes.
    unsigned Port() const { return settings_.port; }
    // Runs between the two tries of a Connect, as a TWS coming back would.
    std::function<void()> onStartTimers;
    void StartTimers() override {
        ++timersStarted;
        if (onStartTimers) std::exchange(onStartTimers, nullptr)();
    }
    void StopTimers() override { ++timersStopped; }
    bool AskFAMasterAccount(std::string& name) override {
        ++prompts;
        if (!answer) return false;
        name = *answer;
        return true;
    }
};
