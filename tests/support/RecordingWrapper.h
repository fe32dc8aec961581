/*
 * Turns client callbacks into text lines that tests compare as plain strings. Each override joins
 * its arguments with spaces behind the callback's name and passes the line to add(), which appends
 * it to events and then runs the optional hook. Doubles go through num() and decimals through
 * qty(), so unset values read as a word. The line formats are a contract with the tests: changing
 * the order or spacing of fields breaks their expected strings. There is no locking, so callbacks
 * and the test's own reads belong on one thread.
 */
#pragma once

// An EWrapper that writes each callback it knows as one line of text, so that a test can compare
// what the client delivered with what it expects.

#include "tws/NullWrapper.h"
#include "tws/Wire.h"

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// UNSET_DOUBLE marks a value that was not given. Printing it as "unset" keeps it apart from a real
// 0 and spares the expected strings a huge number.
inline std::string num(double v) {
    return v == tws::UNSET_DOUBLE ? "unset" : tws::formatDouble(v);
}
// Same rule as num(), for quantities, which have their own type, marker and formatter.
inline std::string qty(tws::Decimal v) {
    return v == tws::UNSET_DECIMAL ? "unset" : tws::formatDecimal(v);
}

class RecordingWrapper : public tws::NullWrapper {
public:
    // Lines in the order of delivery. Tests clear it between phases, so that counts and
    // whole-vector comparisons cover just the phase at hand.
    std::vector<std::string> events;
    // Runs after each recorded event; tests use it to act from inside a callback.
    std::function<void(const std::string&)> after;

    // Stores the line before calling the hook, so a hook that looks at events or count() already
    // sees it. The hook runs inside the client's callback, which is how tests call checkMessages()
    // or eDisconnect() in the middle of dispatching.
    void add(std::string line) {
        events.push_back(line);
        if (after) after(events.back());
    }
    // Counts lines that start with the prefix; rfind with position 0 tries the start of the line
    // and nowhere else. The match doesn't stop at a word's end: "nextValidId 1" also counts
    // "nextValidId 100", and "position" also counts "positionEnd". An empty prefix counts every
    // line.
    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    void tickPrice(int id, int field, double price, int attr) override {
        add("tickPrice " + std::to_string(id) + " " + std::to_string(field) + " " + num(price) +
            " " + std::to_string(attr));
    }
    void tickSize(int id, int field, tws::Decimal size) override {
        add("tickSize " + std::to_string(id) + " " + std::to_string(field) + " " + qty(size));
    }
    // The eight doubles keep the order of the parameters, and each goes through num(), so a
    // missing greek shows as "unset" in its own place and the later columns don't shift.
    void tickOptionComputation(int id, int type, int attrib, double iv, double delta,
                               double optPrice, double pv, double gamma, double vega, double theta,
                               double und) override {
        add("tickOptionComputation " + std::to_string(id) + " " + std::to_string(type) + " " +
            std::to_string(attrib) + " " + num(iv) + " " + num(delta) + " " + num(optPrice) + " " +
            num(pv) + " " + num(gamma) + " " + num(vega) + " " + num(theta) + " " + num(und));
    }
    // whyHeld stands in brackets because it may be empty or hold spaces: an empty reason shows as
    // "[]", so the price after it stays recognisable.
    void orderStatus(int orderId, const std::string& status, tws::Decimal filled,
                     tws::Decimal remaining, double avgFillPrice, long long permId, int parentId,
                     double lastFillPrice, int clientId, const std::string& whyHeld,
                     double mktCapPrice) override {
        add("orderStatus " + std::to_string(orderId) + " " + status + " " + qty(filled) + " " +
            qty(remaining) + " " + num(avgFillPrice) + " " + std::to_string(permId) + " " +
            std::to_string(parentId) + " " + num(lastFillPrice) + " " + std::to_string(clientId) +
            " [" + whyHeld + "] " + num(mktCapPrice));
    }
    // Records a selection of contract, order and state fields. A decoding error in a field left
    // out here doesn't show in the events, so a test of such a field needs the line extended.
    // Empty strings leave two spaces in a row, which expected strings must repeat.
    void openOrder(int orderId, const tws::Contract& c, const tws::Order& o,
                   const tws::OrderState& st) override {
        add("openOrder " + std::to_string(orderId) + " " + std::to_string(c.conId) + " " +
            c.symbol + " " + c.secType + " " + c.exchange + " " + c.currency + " " + c.localSymbol +
            " " + o.action + " " + qty(o.totalQuantity) + " " + o.orderType + " " +
            num(o.lmtPrice) + " " + o.tif + " " + o.account + " " + std::to_string(o.clientId) +
            " " + std::to_string(o.permId) + " " + st.status);
    }
    void winError(const std::string& text, int lastError) override {
        add("winError " + text + " " + std::to_string(lastError));
    }
    void connectionClosed() override { add("connectionClosed"); }
    void updateAccountValue(const std::string& key, const std::string& val,
                            const std::string& currency, const std::string& account) override {
        add("updateAccountValue " + key + " " + val + " " + currency + " " + account);
    }
    // Prints primaryExchange and leaves out exchange, so a test that looks at the exchange of a
    // portfolio line sees the primary one.
    void updatePortfolio(const tws::Contract& c, tws::Decimal position, double marketPrice,
                         double marketValue, double averageCost, double unrealizedPNL,
                         double realizedPNL, const std::string& account) override {
        add("updatePortfolio " + std::to_string(c.conId) + " " + c.symbol + " " + c.secType + " " +
            c.primaryExchange + " " + c.currency + " " + c.localSymbol + " " + c.tradingClass +
            " " + qty(position) + " " + num(marketPrice) + " " + num(marketValue) + " " +
            num(averageCost) + " " + num(unrealizedPNL) + " " + num(realizedPNL) + " " + account);
    }
    void updateAccountTime(const std::string& t) override { add("updateAccountTime " + t); }
    void nextValidId(int orderId) override { add("nextValidId " + std::to_string(orderId)); }
    // Both multipliers are printed, the one in the details and then the one in the contract
    // summary, so a value stored in just one of them shows up.
    void contractDetails(int reqId, const tws::ContractDetails& d) override {
        const auto& c = d.summary;
        add("contractDetails " + std::to_string(reqId) + " " + c.symbol + " " + c.secType + " " +
            c.expiry + " " + d.lastTradeTime + " " + c.exchange + " " + c.primaryExchange + " " +
            c.currency + " " + c.localSymbol + " " + std::to_string(c.conId) + " " +
            num(d.minTick) + " " + d.multiplier + " " + c.multiplier + " " + d.longName + " " +
            std::to_string(d.aggGroup) + " " + d.realExpirationDate + " " + qty(d.minSize));
    }
    // Bonds print maturity and coupon where the plain contract line has expiry and last trade
    // time, so the columns of the two lines can't be compared by position.
    void bondContractDetails(int reqId, const tws::ContractDetails& d) override {
        const auto& c = d.summary;
        add("bondContractDetails " + std::to_string(reqId) + " " + c.symbol + " " + c.secType +
            " " + c.maturity + " " + num(c.coupon) + " " + c.exchange + " " + c.currency + " " +
            std::to_string(c.conId) + " " + d.validExchanges + " " + d.longName + " " +
            qty(d.minSize));
    }
    // The trailing flag is written out as 1 or 0, after the liquidity number.
    void execDetails(int reqId, const tws::Contract& c, const tws::Execution& e) override {
        add("execDetails " + std::to_string(reqId) + " " + std::to_string(e.orderId) + " " +
            c.symbol + " " + e.execId + " " + e.time + " " + e.acctNumber + " " + e.side + " " +
            qty(e.shares) + " " + num(e.price) + " " + std::to_string(e.permId) + " " +
            qty(e.cumQty) + " " + num(e.evMultiplier) + " " + std::to_string(e.lastLiquidity) +
            " " + (e.pendingPriceRevision ? "1" : "0"));
    }
    // Id and code come before the free text, so tests can match a prefix such as "error -1 508 "
    // without fixing the wording.
    void error(int id, int code, const std::string& msg) override {
        add("error " + std::to_string(id) + " " + std::to_string(code) + " " + msg);
    }
    void managedAccounts(const std::string& list) override { add("managedAccounts " + list); }

    void tickGeneric(int id, int type, double value) override {
        add("tickGeneric " + std::to_string(id) + " " + std::to_string(type) + " " + num(value));
    }
    void tickString(int id, int type, const std::string& value) override {
        add("tickString " + std::to_string(id) + " " + std::to_string(type) + " " + value);
    }
    void tickSnapshotEnd(int reqId) override { add("tickSnapshotEnd " + std::to_string(reqId)); }
    void tickReqParams(int id, double minTick, const std::string& bbo, int perms) override {
        add("tickReqParams " + std::to_string(id) + " " + num(minTick) + " " + bbo + " " +
            std::to_string(perms));
    }
    void marketDataType(int reqId, int type) override {
        add("marketDataType " + std::to_string(reqId) + " " + std::to_string(type));
    }
    void rerouteMktDataReq(int reqId, int conId, const std::string& exchange) override {
        add("rerouteMktDataReq " + std::to_string(reqId) + " " + std::to_string(conId) + " " +
            exchange);
    }
    // An end marker shares its prefix with the data lines: count("contractDetails") includes it,
    // while count("contractDetails ") with the trailing space doesn't. The same holds for
    // execDetails and accountSummary.
    void contractDetailsEnd(int reqId) override {
        add("contractDetailsEnd " + std::to_string(reqId));
    }
    void openOrderEnd() override { add("openOrderEnd"); }
    void accountDownloadEnd(const std::string& account) override {
        add("accountDownloadEnd " + account);
    }
    void execDetailsEnd(int reqId) override { add("execDetailsEnd " + std::to_string(reqId)); }
    // Commission, realized P&L and yield go through num() because each can be unset; the
    // redemption date is a plain integer, so its default prints as a number.
    void commissionReport(const tws::CommissionReport& r) override {
        add("commissionReport " + r.execId + " " + num(r.commission) + " " + r.currency + " " +
            num(r.realizedPNL) + " " + num(r.yield) + " " + std::to_string(r.yieldRedemptionDate));
    }
    void position(const std::string& account, const tws::Contract& c, tws::Decimal pos,
                  double avgCost) override {
        add("position " + account + " " + std::to_string(c.conId) + " " + c.symbol + " " +
            qty(pos) + " " + num(avgCost));
    }
    void positionEnd() override { add("positionEnd"); }
    void accountSummary(int reqId, const std::string& account, const std::string& tag,
                        const std::string& value, const std::string& currency) override {
        add("accountSummary " + std::to_string(reqId) + " " + account + " " + tag + " " + value +
            " " + currency);
    }
    void accountSummaryEnd(int reqId) override {
        add("accountSummaryEnd " + std::to_string(reqId));
    }
    void currentTime(long long t) override { add("currentTime " + std::to_string(t)); }
    // The first id is a long long, wider than the int order ids of the other callbacks; to_string
    // keeps it whole.
    void orderBound(long long orderId, int apiClientId, int apiOrderId) override {
        add("orderBound " + std::to_string(orderId) + " " + std::to_string(apiClientId) + " " +
            std::to_string(apiOrderId));
    }
};

} // namespace testing_support
