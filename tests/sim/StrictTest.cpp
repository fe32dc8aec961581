// The simulator is as strict as TWS: routing, market-data permissions, the daily restart, the
// refusals of orders (a read-only API, a rejection after acceptance, the order precautions,
// a closed session, a missing trading permission) and cancels bound to their client.

#include "SimHarness.h"

#include <algorithm>
#include <iterator>
#include <sstream>

namespace sim_test {
namespace {

const std::string kAcct = "DU1234567";

// Gives each test a simulator of its own, with seven instruments, 100 AAPL and 100000 in cash, and
// a client connected as client 0.
class SimStrict : public ::testing::Test {
protected:
    void SetUp() override {
        addInstruments(sim);
        sim.addInstrument(forexDetails(), quoteAt(1.0850, 1.0840, 0.00005));
        sim.addInstrument(bondDetails(), quoteAt(98.5, 98.4, 0.0001));
        sim.setCash(kAcct, 100000);
        sim.setPosition(kAcct, kAapl, 100, 200);
        sim.start();
        ASSERT_TRUE(client.connect(sim.port()));
        // Drops the lines of the handshake, so a test counts just what comes after it.
        client.clear();
    }

    // Everything the client heard about `id` (ticks, errors, order messages).
    std::vector<std::string> about(int id) const {
        std::vector<std::string> out;
        for (const auto& e : client.rec.events) {
            const auto first = e.find(' ');
            if (first == std::string::npos) continue;
            // For "error 11 200 No security" the second word is "11". In a line of two words
            // `second` is npos; the length is then huge and substr stops at the end, so
            // "contractDetailsEnd 40" gives "40". Lines are matched by this word alone, so a test
            // must not use one number for two things.
            const auto second = e.find(' ', first + 1);
            if (e.substr(first + 1, second - first - 1) == std::to_string(id)) out.push_back(e);
        }
        return out;
    }

    // Declared before the client, so the client is destroyed first, while the simulator is still
    // there.
    sim::TwsSimulator sim;
    Client client;
};

// One instrument of each kind, routed as TWS lists it, and routings TWS refuses.
struct RoutingCase {
    const char* name;
    int conId;
    const char* exchange;
    const char* primaryExchange;
    std::vector<std::pair<const char*, const char*>> refused; // exchange, primary exchange
    std::vector<std::string> validExchanges;
};
void PrintTo(const RoutingCase& k, std::ostream* os) {
    *os << k.name;
}

tws::Contract routed(int conId, const std::string& exchange, const std::string& primary) {
    tws::Contract c = contractById(conId, exchange);
    c.primaryExchange = primary;
    return c;
}

// SimStrict is a ::testing::Test already, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class SimRouting : public SimStrict, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(SimRouting, ValidRoutingIsServedAndAnyOtherGets200Alone) {
    const RoutingCase& k = GetParam();
    // The valid routing goes first: it shows that the refusals below are due to the exchanges and
    // not to the instrument.
    client.api.reqMktData(11, routed(k.conId, k.exchange, k.primaryExchange));
    client.api.placeOrder(1, routed(k.conId, k.exchange, k.primaryExchange), orderOf("BUY", 1));
    ASSERT_TRUE(client.waitForPrefix("orderStatus 1 Filled 1 0 "));
    EXPECT_EQ(client.withPrefix("tickPrice 11 4 ").size(), 1u);

    // Each pair takes two ids, an even one for market data and the next for the order, so the
    // stock's four refused routings use 20 to 27. Separate ids let about() tell the two answers
    // apart.
    int id = 20;
    for (const auto& [exchange, primary] : k.refused) {
        SCOPED_TRACE(std::string(exchange) + " / " + primary);
        client.clear();
        client.api.reqMktData(id, routed(k.conId, exchange, primary));
        client.api.placeOrder(id + 1, routed(k.conId, exchange, primary), orderOf("BUY", 1));
        // The simulator answers this after the two requests before it, so the lists compared below
        // are complete.
        ASSERT_TRUE(client.sync());
        const std::string none = "No security definition has been found for the request";
        // The whole list is compared: a tick, an openOrder or an orderStatus beside the error
        // would fail it.
        EXPECT_EQ(about(id),
                  std::vector<std::string>{"error " + std::to_string(id) + " 200 " + none});
        EXPECT_EQ(about(id + 1),
                  std::vector<std::string>{"error " + std::to_string(id + 1) + " 200 " + none});
        id += 2;
    }
    EXPECT_EQ(sim.workingOrders().size(), 0u);
}

TEST_P(SimRouting, DetailsWithoutAnExchangeComeOncePerValidExchange) {
    const RoutingCase& k = GetParam();
    client.api.reqContractDetails(40, contractById(k.conId, ""));
    ASSERT_TRUE(client.waitForLine("contractDetailsEnd 40"));
    std::vector<std::string> exchanges;
    for (const auto& d : client.rec.details) {
        EXPECT_EQ(d.summary.conId, k.conId);
        EXPECT_EQ(d.summary.primaryExchange, k.primaryExchange);
        exchanges.push_back(d.summary.exchange);
    }
    // A bond comes as BOND_CONTRACT_DATA, with its own layout (recorded with the others).
    for (const auto& line : client.withPrefix("bondContractDetails 40 ")) {
        // Reached in the bond case alone, since the other kinds bring no line with this prefix.
        // rfind(text, 0) == 0 means that the line starts with the text.
        EXPECT_EQ(line.rfind("bondContractDetails 40 IBCID577470212 BOND 20341115 4.25 ", 0), 0u);
        EXPECT_NE(line.find(" USD 577470212 SMART,BONDDESK "), std::string::npos) << line;
    }
    EXPECT_EQ(exchanges, k.validExchanges);
}

// A routing can be refused for either half: for the stock, CME is not among its valid exchanges,
// while ARCA is one of them but not its primary exchange. For the future even SMART is refused.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimRouting,
    ::testing::Values(
        RoutingCase{"Stock",
                    kAapl,
                    "SMART",
                    "NASDAQ",
                    {{"SMART", "SMART"}, {"CME", ""}, {"", ""}, {"SMART", "ARCA"}},
                    {"SMART", "AMEX", "NYSE", "ARCA", "BATS", "IEX", "NASDAQ"}},
        RoutingCase{"Future",
                    kEsDec,
                    "CME",
                    "",
                    {{"SMART", ""}, {"GLOBEX", ""}, {"CME", "SMART"}},
                    {"CME", "QBALGO"}},
        RoutingCase{"Option",
                    kAaplCall,
                    "SMART",
                    "",
                    {{"CME", ""}, {"SMART", "SMART"}},
                    {"SMART", "AMEX", "CBOE", "ISE", "PHLX"}},
        RoutingCase{
            "Forex", kEurUsd, "IDEALPRO", "", {{"SMART", ""}, {"IDEALPRO", "SMART"}}, {"IDEALPRO"}},
        RoutingCase{"Bond", kBond, "SMART", "", {{"CME", ""}}, {"SMART", "BONDDESK"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- market-data permissions --------------------------------------------------------------

struct PermissionCase {
    const char* name;
    int refusalCode;
    const char* refusalStart;
};
void PrintTo(const PermissionCase& k, std::ostream* os) {
    *os << k.name;
}

class SimNoLiveData : public SimStrict, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(SimNoLiveData, LiveIsRefusedAndDelayedComesWithItsOwnIds) {
    const PermissionCase& k = GetParam();
    // Takes live data away from the ES December future alone; AAPL keeps it and serves as the
    // control below.
    sim.setLiveData(kEsDec, false, k.refusalCode);
    client.api.reqMktData(11, contractById(kEsDec, "CME"));
    ASSERT_TRUE(client.sync());
    const auto refused = about(11);
    ASSERT_EQ(refused.size(), 1u) << "the refusal and nothing else";
    EXPECT_EQ(
        refused[0].rfind("error 11 " + std::to_string(k.refusalCode) + " " + k.refusalStart, 0), 0u)
        << refused[0];

    // Type 3 asks for delayed data. It is set for the connection, not for one request, so it is in
    // force for the AAPL request too, which must still be served live.
    client.api.reqMarketDataType(3);
    client.api.reqMktData(12, contractById(kEsDec, "CME"));
    client.api.reqMktData(13, contractOf("AAPL"));
    // Tick types 9 and 75 are the live and the delayed close. The test takes them as the end of
    // each first batch, so the checks below need no further wait.
    ASSERT_TRUE(client.waitForPrefix("tickPrice 13 9 "));
    ASSERT_TRUE(client.waitForPrefix("tickPrice 12 75 "));
    EXPECT_TRUE(client.has("error 12 10167 Requested market data is not subscribed. Displaying "
                           "delayed market data."));
    EXPECT_TRUE(client.has("marketDataType 12 3"));
    // Tick types 66, 67, 68 and 75 are the delayed bid, ask, last and close. The quote is 5810
    // with a tick of 0.25 and a close of 5800, hence 5809.75 and 5810.25 around 5810.
    for (const char* line : {"tickPrice 12 66 5809.75 1", "tickPrice 12 67 5810.25 1",
                             "tickPrice 12 68 5810.0 0", "tickPrice 12 75 5800.0 0"})
        EXPECT_TRUE(client.has(line)) << line;
    for (const int live : {1, 2, 4, 9})
        EXPECT_TRUE(client.withPrefix("tickPrice 12 " + std::to_string(live) + " ").empty());
    // An instrument with a subscription stays live whatever type was asked for.
    EXPECT_TRUE(client.has("marketDataType 13 1"));
    EXPECT_TRUE(client.withPrefix("tickPrice 13 68 ").empty());

    client.clear();
    // A later change has to keep to the delayed tick types as well, not just the first batch.
    sim.setPrice(kEsDec, 5820);
    ASSERT_TRUE(client.waitForLine("tickPrice 12 68 5820.0 0"));
    EXPECT_TRUE(client.withPrefix("tickPrice 12 4 ").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SimNoLiveData,
    ::testing::Values(
        PermissionCase{"NotSubscribed", 354, "Requested market data is not subscribed."},
        PermissionCase{"DelayedOnOffer", 10089,
                       "Requested market data requires additional subscription for API."}),
    [](const auto& info) { return std::string(info.param.name); });

// Type 4 is delayed frozen. It shows in the type reported, while the ticks still carry the delayed
// types, here 75 for the close.
TEST_F(SimStrict, DelayedFrozenIsReportedAsType4) {
    sim.setLiveData(kAapl, false);
    client.api.reqMarketDataType(4);
    client.api.reqMktData(11, contractOf("AAPL"));
    ASSERT_TRUE(client.waitForPrefix("tickPrice 11 75 "));
    EXPECT_TRUE(client.has("marketDataType 11 4"));
}

// ---- the daily restart --------------------------------------------------------------------

TEST_F(SimStrict, RestartDropsEveryClientRefusesForAWhileThenServesTheSameAccount) {
    // A buy at 300 with MSFT at 400 does not fill, so it is still there to be found after the
    // restart.
    const int resting = sim.addWorkingOrder(0, contractOf("MSFT"), orderOf("BUY", 5, "LMT", 300));
    ASSERT_TRUE(client.sync());
    Client second;
    ASSERT_TRUE(second.connect(sim.port(), 7));

    // An hour is far longer than the waits in this test, so the pause ends when the second restart
    // call below says so and not by itself.
    sim.restart(std::chrono::hours(1));
    ASSERT_TRUE(client.waitForLine("connectionClosed"));
    ASSERT_TRUE(second.waitForLine("connectionClosed"));
    EXPECT_FALSE(sim.accepting());
    Client refused;
    // Replaces the 20 s that Client sets, so the expected failure cannot hold up the test for that
    // long.
    refused.api.setConnectTimeout(std::chrono::seconds(2));
    EXPECT_FALSE(refused.api.eConnect("127.0.0.1", sim.port(), 3));
    EXPECT_EQ(refused.withPrefix("error -1 502 ").size(), 1u);

    sim.restart(std::chrono::milliseconds(0));
    // This client has lost its connection; waitFor then sleeps 5 ms between looks, and here it
    // merely serves to poll the simulator.
    ASSERT_TRUE(client.waitFor([&] { return sim.accepting(); }));
    Client back;
    // Client 0 again, because the resting order belongs to client 0 and reqOpenOrders lists a
    // client's own.
    ASSERT_TRUE(back.connect(sim.port(), 0));
    back.api.reqOpenOrders();
    ASSERT_TRUE(back.waitForLine("openOrderEnd"));
    EXPECT_EQ(back.withPrefix("openOrder " + std::to_string(resting) + " 272093 MSFT ").size(), 1u);
    back.api.reqAccountUpdates(true, kAcct);
    ASSERT_TRUE(back.waitForLine("accountDownloadEnd " + kAcct));
    EXPECT_EQ(back.withPrefix("updatePortfolio 265598 AAPL STK NASDAQ USD AAPL NMS 100 ").size(),
              1u);
    const auto values = back.accountValues();
    EXPECT_EQ(values.at({"TotalCashValue", "USD"}), "100000.00");
}

// ---- refusals ------------------------------------------------------------------------------

TEST_F(SimStrict, ReadOnlyApiRefusesEveryOrderAndCancelWith321) {
    const int resting = sim.addWorkingOrder(0, contractOf("MSFT"), orderOf("BUY", 5, "LMT", 300));
    ASSERT_TRUE(client.sync());
    // The clear comes after the sync, so lines about the resting order cannot arrive late and
    // spoil the exact comparison below.
    client.clear();
    sim.setReadOnly(true);
    client.api.placeOrder(50, contractOf("AAPL"), orderOf("SELL", 100));
    client.api.cancelOrder(resting);
    ASSERT_TRUE(client.sync());
    const std::string text =
        " 321 Error validating request.-'bN' : cause - The API interface is currently in "
        "Read-Only mode.";
    EXPECT_EQ(about(50), std::vector<std::string>{"error 50" + text});
    EXPECT_EQ(about(resting), std::vector<std::string>{"error " + std::to_string(resting) + text});
    // Neither request had an effect: the resting order still works and the 100 shares are still
    // held.
    EXPECT_EQ(sim.workingOrders().size(), 1u);
    EXPECT_EQ(sim.position(kAcct, kAapl)->quantity, 100);

    sim.setReadOnly(false);
    client.api.placeOrder(51, contractOf("AAPL"), orderOf("SELL", 100));
    EXPECT_TRUE(client.waitForPrefix("orderStatus 51 Filled 100 0 "));
}

TEST_F(SimStrict, OrderRejectedAfterAcceptanceEndsInactiveWithTheReason) {
    sim.rejectOrders(kAapl, "Exceeds the position limit");
    client.api.placeOrder(60, contractOf("AAPL"), orderOf("SELL", 100));
    ASSERT_TRUE(client.waitForPrefix("orderStatus 60 Inactive "));
    const auto seen = about(60);
    // Fatal because of the indexing below. The order is first shown as accepted, then comes the
    // reason, then the final status; both statuses give 0 filled and 100 remaining.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].rfind("openOrder 60 265598 AAPL ", 0), 0u);
    EXPECT_EQ(seen[1].rfind("orderStatus 60 PreSubmitted 0 100 ", 0), 0u);
    EXPECT_EQ(seen[2], "error 60 201 Order rejected - reason:Exceeds the position limit");
    EXPECT_EQ(seen[3].rfind("orderStatus 60 Inactive 0 100 ", 0), 0u);
    EXPECT_TRUE(sim.workingOrders().empty());
    EXPECT_EQ(sim.position(kAcct, kAapl)->quantity, 100);
}

// What TWS answers an order it will not work as asked, each as it comes on the wire.
struct WontActCase {
    const char* name;
    // Runs after SetUp, on a simulator already serving, and before the order is placed.
    std::function<void(sim::TwsSimulator&)> script;
    std::vector<std::string> about; // every event about the order, in order
    bool working;                   // the order works afterwards
};
void PrintTo(const WontActCase& k, std::ostream* os) {
    *os << k.name;
}

class SimWontAct : public SimStrict, public ::testing::WithParamInterface<WontActCase> {};

TEST_P(SimWontAct, SaysSoWithItsCodeAndWorksOnlyWhatItAccepted) {
    GetParam().script(sim);
    client.api.placeOrder(70, contractOf("AAPL"), orderOf("SELL", 100));
    ASSERT_TRUE(client.waitFor([&] { return client.rec.count("error 70 ") > 0; }));
    // Waiting for the error alone could miss a line sent after it; the sync makes the count below
    // cover such lines too.
    ASSERT_TRUE(client.sync());
    const auto seen = about(70);
    ASSERT_EQ(seen.size(), GetParam().about.size()) << ::testing::PrintToString(seen);
    for (std::size_t k = 0; k < seen.size(); ++k)
        EXPECT_EQ(seen[k].rfind(GetParam().about[k], 0), 0u) << seen[k];
    EXPECT_EQ(sim.workingOrders().size(), GetParam().working ? 1u : 0u);
    EXPECT_EQ(sim.position(kAcct, kAapl)->quantity, 100);
}

// An order for 100 against a limit of 50, or one without permission, is turned down before it is
// shown, so the error stands alone. With the session closed the order is accepted first, and 399
// is a notice that leaves it working.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimWontAct,
    ::testing::Values(
        WontActCase{"PrecautionarySizeLimit",
                    [](sim::TwsSimulator& s) { s.setPrecautionarySize(50); },
                    {"error 70 451 The order size 100 exceeds the Size Limit 50 of the order "
                     "precautions."},
                    false},
        WontActCase{
            "SessionClosed",
            [](sim::TwsSimulator& s) { s.closeSession(kAapl, "2026-12-18 09:30:00 US/Eastern"); },
            {"openOrder 70 265598 AAPL ", "orderStatus 70 PreSubmitted 0 100 ",
             "error 70 399 Order Message:\nSELL 100 AAPL NASDAQ\nWarning: your order "
             "will not be placed at the exchange until 2026-12-18 09:30:00 US/Eastern"},
            true},
        WontActCase{"NoTradingPermission",
                    [](sim::TwsSimulator& s) { s.setTradingPermission(kAapl, false); },
                    {"error 70 460 No trading permissions."},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimStrict, AnOrderWaitingForTheSessionFillsWhenItOpens) {
    sim.closeSession(kAapl, "2026-12-18 09:30:00 US/Eastern");
    client.api.placeOrder(71, contractOf("AAPL"), orderOf("SELL", 100));
    ASSERT_TRUE(client.waitForPrefix("error 71 399 "));
    // Releasing held fills must have no effect on this order; the sync gives a wrong fill time to
    // show before the count.
    sim.releaseFills(); // held by the session, not by a hold of fills
    ASSERT_TRUE(client.sync());
    EXPECT_EQ(sim.workingOrders().size(), 1u);
    sim.closeSession(kAapl, "");
    EXPECT_TRUE(client.waitForPrefix("orderStatus 71 Filled 100 0 "));
    // Selling all 100 shares removes the position, so none is reported rather than one of zero.
    EXPECT_FALSE(sim.position(kAcct, kAapl).has_value());
}

// ---- cancels and the client ids --------------------------------------------------------------

// Client 0 (this fixture's client), client 5 and client 9 each have a resting order with id
// 30, and client 5 one with id 31.
class SimClients : public SimStrict {
protected:
    void SetUp() override {
        SimStrict::SetUp();
        // The buys, for 1, 6 and 10 at 300, lie below MSFT's 400 and the sale at 500 above it, so
        // none fills by itself and the tests see them go by a cancel.
        for (const int clientId : {0, 5, 9})
            sim.addWorkingOrder(clientId, contractOf("MSFT"),
                                withId(orderOf("BUY", 1 + clientId, "LMT", 300), 30));
        sim.addWorkingOrder(5, contractOf("MSFT"), withId(orderOf("SELL", 2, "LMT", 500), 31));
        ASSERT_TRUE(five.connect(sim.port(), 5));
        ASSERT_TRUE(client.sync());
        client.clear();
        five.clear();
    }
    // Order ids count per client, so several orders may share id 30; the tests need ids they
    // choose themselves.
    static tws::Order withId(tws::Order o, int id) {
        o.orderId = id;
        return o;
    }
    // The orders still working, as "client:id".
    std::vector<std::string> working() const {
        // Reads the simulator itself, not what a client heard. Sorting makes the result
        // independent of the order in which the simulator lists its orders.
        std::vector<std::string> out;
        for (const auto& w : sim.workingOrders())
            out.push_back(std::to_string(w.clientId) + ":" + std::to_string(w.order.orderId));
        std::sort(out.begin(), out.end());
        return out;
    }

    Client five;
};

TEST_F(SimClients, AllOpenOrdersCarryTheClientThatPlacedThemAndOpenOrdersOnlyOnesOwn) {
    five.api.reqAllOpenOrders();
    ASSERT_TRUE(five.waitForLine("openOrderEnd"));
    std::vector<std::string> listed;
    for (const auto& line : five.withPrefix("openOrder ")) {
        std::istringstream in(line);
        // The client id is counted from the end, so the fields before it do not matter. A line
        // "openOrder 31 ... DU1234567 5 <permId> Submitted" has "5" third from the end and "31" as
        // its second word, which gives "5:31".
        std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
        // ... account clientId permId status
        listed.push_back(words[words.size() - 3] + ":" + words[1]);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"0:30", "5:30", "5:31", "9:30"}));
    EXPECT_EQ(five.withPrefix("orderStatus ").size(), 4u);

    five.clear();
    five.api.reqOpenOrders();
    ASSERT_TRUE(five.waitForLine("openOrderEnd"));
    EXPECT_EQ(five.withPrefix("openOrder ").size(), 2u);
    for (const auto& line : five.withPrefix("orderStatus "))
        EXPECT_NE(line.find(" 5 ["), std::string::npos) << line;
}

TEST_F(SimClients, OnlyClientZeroCancelsTheOrdersOfOthers) {
    five.api.cancelOrder(31); // its own
    ASSERT_TRUE(five.waitForPrefix("orderStatus 31 Cancelled "));
    EXPECT_EQ(working(), (std::vector<std::string>{"0:30", "5:30", "9:30"}));

    // Code 10148 says that the order is known but can no longer be cancelled, and 10147 further
    // down that no such order is found.
    client.api.cancelOrder(31); // client 5's, cancelled already
    EXPECT_TRUE(client.waitForPrefix("error 31 10148 "));
    five.api.cancelOrder(30); // its own id 30, not client 0's or client 9's
    ASSERT_TRUE(five.waitForPrefix("orderStatus 30 Cancelled "));
    five.api.cancelOrder(30); // the others with id 30 are not its to cancel
    EXPECT_TRUE(five.waitForLine(
        "error 30 10148 OrderId 30 that needs to be cancelled cannot be cancelled, "
        "state: Cancelled."));
    EXPECT_EQ(working(), (std::vector<std::string>{"0:30", "9:30"}));

    // Client 0 reaches every client's: its own first, then client 9's, which TWS binds to it.
    client.api.cancelOrder(30);
    // The same id reaches a second order because client 0's own order 30 is gone after the first
    // cancel. Client 5's order 30 was cancelled earlier, so client 9's is the one left. Client 0
    // is told of both cancels, hence the two lines awaited.
    client.api.cancelOrder(30);
    ASSERT_TRUE(
        client.waitFor([&] { return client.withPrefix("orderStatus 30 Cancelled ").size() == 2; }));
    EXPECT_TRUE(working().empty());
    client.api.cancelOrder(77);
    EXPECT_TRUE(client.waitForPrefix("error 77 10147 "));
}

TEST_F(SimClients, AnOtherClientsOrderIsNotFoundForAnyButClientZero) {
    Client nine;
    ASSERT_TRUE(nine.connect(sim.port(), 9));
    // For client 9 this order does not exist, hence 10147 although it is working; client 0 would
    // reach it.
    nine.api.cancelOrder(31); // client 5's order: not one of client 9's
    EXPECT_TRUE(
        nine.waitForLine("error 31 10147 OrderId 31 that needs to be cancelled is not found."));
    EXPECT_EQ(working(), (std::vector<std::string>{"0:30", "5:30", "5:31", "9:30"}));
    EXPECT_TRUE(five.withPrefix("orderStatus ").empty());
}

TEST_F(SimClients, AGlobalCancelFromAnyClientCancelsEveryOrder) {
    five.api.reqGlobalCancel();
    ASSERT_TRUE(five.waitFor([&] { return working().empty(); }));
    // Each owner hears of its own orders.
    EXPECT_TRUE(client.waitForPrefix("orderStatus 30 Cancelled "));
    // The sync gives a stray status time to arrive; client 5 must hear of its orders 30 and 31 and
    // of no others.
    ASSERT_TRUE(five.sync());
    EXPECT_EQ(five.withPrefix("orderStatus ").size(), 2u);
}

// An order entered in TWS is client 0's with order id 0. Client 5 sees it only in the list of
// all orders, unbound, and cannot cancel it; client 0 gets one entered after its autoBind at
// once, bound to a negative id (ORDER_BOUND first), and its own list binds one entered before.
TEST_F(SimClients, AnOrderEnteredInTwsIsBoundOnlyToClientZeroWhichAloneCancelsIt) {
    // The number returned is the permanent id, which the orderBound lines carry first. Limits of
    // 500 to sell and 100 to buy, against a price of 210, keep both orders resting.
    const long long before =
        sim.enterOrderInTws(contractOf("AAPL"), orderOf("SELL", 7, "LMT", 500));
    client.api.reqAutoOpenOrders(true);
    five.api.reqAutoOpenOrders(true); // not client 0: nothing changes for it
    // enterOrderInTws is a direct call and does not queue behind requests on the socket, so
    // autoBind has to be in force before the second order is entered.
    ASSERT_TRUE(client.sync());
    ASSERT_TRUE(five.sync());
    const long long after = sim.enterOrderInTws(contractOf("AAPL"), orderOf("BUY", 8, "LMT", 100));
    // The second order gets -2 while the first is still unbound, and the first gets -1 later: the
    // ids follow the order of entry, not of binding.
    const std::string bound = "orderBound " + std::to_string(after) + " 0 -2";
    ASSERT_TRUE(client.waitForLine(bound));
    ASSERT_TRUE(client.waitForPrefix("orderStatus -2 Submitted 0 8 "));
    const std::string opened = "openOrder -2 265598 AAPL STK SMART USD AAPL BUY 8 LMT 100.0 DAY " +
                               kAcct + " 0 " + std::to_string(after) + " Submitted";
    ASSERT_TRUE(client.has(opened));
    // The binding has to come first, as it ties id -2 to the permanent id before the client meets
    // an order under that id.
    EXPECT_LT(client.indexOf(bound), client.indexOf(opened));
    ASSERT_TRUE(five.sync());
    EXPECT_TRUE(five.withPrefix("openOrder ").empty());

    five.api.reqAllOpenOrders();
    ASSERT_TRUE(five.waitForLine("openOrderEnd"));
    EXPECT_EQ(five.withPrefix("openOrder 0 265598 AAPL ").size(), 1u); // the one not bound
    EXPECT_EQ(five.withPrefix("openOrder -2 265598 AAPL ").size(), 1u);
    five.api.cancelOrder(0);
    EXPECT_TRUE(five.waitForPrefix("error 0 10147 "));
    client.api.cancelOrder(0); // no id to cancel it by, even for client 0
    EXPECT_TRUE(client.waitForPrefix("error 0 10147 "));

    // has() and indexOf() search the record from its start, so older lines have to go before the
    // sequence of the new ones is checked.
    client.clear();
    client.api.reqOpenOrders();
    ASSERT_TRUE(client.waitForLine("openOrderEnd"));
    const std::string boundBefore = "orderBound " + std::to_string(before) + " 0 -1";
    ASSERT_TRUE(client.has(boundBefore));
    EXPECT_LT(client.indexOf(boundBefore), client.indexOf("openOrderEnd"));
    EXPECT_EQ(client.withPrefix("openOrder -1 265598 AAPL ").size(), 1u);

    client.api.cancelOrder(-1);
    client.api.cancelOrder(-2);
    ASSERT_TRUE(client.waitForPrefix("orderStatus -1 Cancelled "));
    ASSERT_TRUE(client.waitForPrefix("orderStatus -2 Cancelled "));
    // The fixture's four MSFT orders still work, so the list is not empty; just the ones entered
    // in TWS must be gone.
    for (const auto& w : sim.workingOrders())
        EXPECT_FALSE(w.enteredInTws) << w.order.orderId;
}

} // namespace
} // namespace sim_test
