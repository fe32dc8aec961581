#pragma once

// What the simulator tests share: our client with a recording wrapper, bounded waits on it,
// and instruments and orders to script the simulator with.

#include "../support/RecordingWrapper.h"
#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"
#include "tws/EClientSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>

namespace sim_test {

using namespace std::chrono_literals;

// Generous: the suite runs under the sanitizers on a small machine.
inline constexpr std::chrono::milliseconds kBound = 20s;

// Keeps the records the one-line events leave out.
class Recorder : public testing_support::RecordingWrapper {
public:
    std::vector<tws::ContractDetails> details;
    std::vector<tws::Execution> executions;

    void contractDetails(int reqId, const tws::ContractDetails& d) override {
        details.push_back(d);
        RecordingWrapper::contractDetails(reqId, d);
    }
    void bondContractDetails(int reqId, const tws::ContractDetails& d) override {
        details.push_back(d);
        RecordingWrapper::bondContractDetails(reqId, d);
    }
    void execDetails(int reqId, const tws::Contract& c, const tws::Execution& e) override {
        executions.push_back(e);
        RecordingWrapper::execDetails(reqId, c, e);
    }
};

class Client {
public:
    Recorder rec;
    tws::EClientSocket api{&rec};

    Client() { api.setConnectTimeout(kBound); }

    // Connects and waits for the last farm notice of the handshake.
    bool connect(unsigned short port, int clientId = 0) {
        if (!api.eConnect("127.0.0.1", port, clientId)) return false;
        return waitFor([&] { return rec.count("error -1 2158 ") > 0; });
    }

    // Pumps the client until `done` holds; false when the bound ran out first.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            api.checkMessages();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            const int fd = api.socketFd();
            if (fd >= 0) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 20);
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
    }

    bool waitForPrefix(const std::string& prefix) {
        return waitFor([&] { return rec.count(prefix) > 0; });
    }
    bool waitForLine(const std::string& line) {
        return waitFor([&] { return has(line); });
    }

    // Round trip through the simulator: afterwards the client has handled everything the
    // simulator sent before it answered this request.
    bool sync() {
        const std::size_t before = rec.count("nextValidId ");
        api.reqIds(1);
        return waitFor([&] { return rec.count("nextValidId ") > before; });
    }

    bool has(const std::string& line) const { return indexOf(line) >= 0; }
    long indexOf(const std::string& line) const {
        for (std::size_t k = 0; k < rec.events.size(); ++k)
            if (rec.events[k] == line) return static_cast<long>(k);
        return -1;
    }
    std::vector<std::string> withPrefix(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : rec.events)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    void clear() { rec.events.clear(); }

    // The account values received, by (key, currency); the later value stands.
    std::map<std::pair<std::string, std::string>, std::string> accountValues() const {
        std::map<std::pair<std::string, std::string>, std::string> out;
        for (const auto& e : rec.events) {
            if (e.rfind("updateAccountValue ", 0) != 0) continue;
            // "updateAccountValue key value currency account"; value holds no blank.
            std::vector<std::string> parts;
            std::size_t start = 0;
            for (;;) {
                const std::size_t sp = e.find(' ', start);
                parts.push_back(e.substr(start, sp == std::string::npos ? sp : sp - start));
                if (sp == std::string::npos) break;
                start = sp + 1;
            }
            if (parts.size() == 5) out[{parts[1], parts[3]}] = parts[2];
        }
        return out;
    }
};

// ---- instruments --------------------------------------------------------------------------

inline constexpr int kAapl = 265598;
inline constexpr int kMsft = 272093;
inline constexpr int kEsDec = 649180695;
inline constexpr int kEsMar = 649180700;
inline constexpr int kAaplCall = 713577430;

using sim::quoteAt;

inline constexpr int kEurUsd = 12087792;
inline constexpr int kBond = 577470212;

inline tws::ContractDetails forexDetails() {
    return sim::forexPair({.conId = kEurUsd});
}

// A bond comes as BOND_CONTRACT_DATA: no primary exchange, coupon and maturity instead.
inline tws::ContractDetails bondDetails() {
    tws::ContractDetails d;
    d.summary.conId = kBond;
    d.summary.symbol = "IBCID577470212";
    d.summary.secType = "BOND";
    d.summary.exchange = "SMART";
    d.summary.currency = "USD";
    d.summary.tradingClass = "IBCID577470212";
    d.summary.coupon = 4.25;
    d.summary.maturity = "20341115";
    d.summary.issueDate = "20241115";
    d.summary.bondType = "GOVT";
    d.summary.couponType = "FIXED";
    d.summary.descAppend = "T 4 1/4 11/15/34";
    d.cusip = "91282CLW9";
    d.minTick = 0.0001;
    d.validExchanges = "SMART,BONDDESK";
    d.longName = "United States Treasury";
    d.minSize = 1;
    return d;
}

// AAPL 210 (close 208.5), MSFT 400, ES December 5810 and March 5850, AAPL 250 call 9.5.
inline void addInstruments(sim::TwsSimulator& sim) {
    sim.addInstrument(sim::stock({.conId = kAapl, .symbol = "AAPL"}), quoteAt(210, 208.5, 0.01));
    sim.addInstrument(sim::stock({.conId = kMsft, .symbol = "MSFT"}), quoteAt(400, 398, 0.01));
    sim.addInstrument(sim::future({.conId = kEsDec}), quoteAt(5810, 5800, 0.25));
    sim.addInstrument(sim::future({.conId = kEsMar, .expiry = "20270319", .localSymbol = "ESH7"}),
                      quoteAt(5850, 5840, 0.25));
    sim.addInstrument(sim::option({.conId = kAaplCall, .underConId = kAapl}),
                      quoteAt(9.5, 9.2, 0.01));
}

// ---- requests -----------------------------------------------------------------------------

inline tws::Contract contractOf(const std::string& symbol, const std::string& secType = "STK") {
    tws::Contract c;
    c.symbol = symbol;
    c.secType = secType;
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
}

// By contract id, routed as TWS lists the instrument: a future goes to its exchange.
inline tws::Contract contractById(int conId, const std::string& exchange = "SMART") {
    tws::Contract c;
    c.conId = conId;
    c.exchange = exchange;
    return c;
}

// An order as a client that knows TWS today builds it: the two retired flags off.
inline tws::Order orderOf(const std::string& action, double quantity,
                          const std::string& type = "MKT", double limit = 0,
                          const std::string& account = {}) {
    tws::Order o;
    o.action = action;
    o.totalQuantity = quantity;
    o.orderType = type;
    o.lmtPrice = limit;
    o.account = account;
    o.eTradeOnly = false;
    o.firmQuoteOnly = false;
    return o;
}

} // namespace sim_test
