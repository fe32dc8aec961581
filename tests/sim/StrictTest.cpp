// The simulator is as strict as TWS: routing, market-data permissions, the daily restart and
// the refusals of a read-only API and of an order rejected after acceptance.

#include "SimHarness.h"

namespace sim_test {
namespace {

const std::string kAcct = "DU1234567";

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
        client.clear();
    }

    // Everything the client heard about `id` (ticks, errors, order messages).
    std::vector<std::string> about(int id) const {
        std::vector<std::string> out;
        for (const auto& e : client.rec.events) {
            const auto first = e.find(' ');
            if (first == std::string::npos) continue;
            const auto second = e.find(' ', first + 1);
            if (e.substr(first + 1, second - first - 1) == std::to_string(id)) out.push_back(e);
        }
        return out;
    }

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

class SimRouting : public SimStrict, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(SimRouting, ValidRoutingIsServedAndAnyOtherGets200Alone) {
    const RoutingCase& k = GetParam();
    client.api.reqMktData(11, routed(k.conId, k.exchange, k.primaryExchange));
    client.api.placeOrder(1, routed(k.conId, k.exchange, k.primaryExchange), orderOf("BUY", 1));
    ASSERT_TRUE(client.waitForPrefix("orderStatus 1 Filled 1 0 "));
    EXPECT_EQ(client.withPrefix("tickPrice 11 4 ").size(), 1u);

    int id = 20;
    for (const auto& [exchange, primary] : k.refused) {
        SCOPED_TRACE(std::string(exchange) + " / " + primary);
        client.clear();
        client.api.reqMktData(id, routed(k.conId, exchange, primary));
        client.api.placeOrder(id + 1, routed(k.conId, exchange, primary), orderOf("BUY", 1));
        ASSERT_TRUE(client.sync());
        const std::string none = "No security definition has been found for the request";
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
        EXPECT_EQ(line.rfind("bondContractDetails 40 IBCID577470212 BOND 20341115 4.25 ", 0), 0u);
        EXPECT_NE(line.find(" USD 577470212 SMART,BONDDESK "), std::string::npos) << line;
    }
    EXPECT_EQ(exchanges, k.validExchanges);
}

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
    sim.setLiveData(kEsDec, false, k.refusalCode);
    client.api.reqMktData(11, contractById(kEsDec, "CME"));
    ASSERT_TRUE(client.sync());
    const auto refused = about(11);
    ASSERT_EQ(refused.size(), 1u) << "the refusal and nothing else";
    EXPECT_EQ(
        refused[0].rfind("error 11 " + std::to_string(k.refusalCode) + " " + k.refusalStart, 0), 0u)
        << refused[0];

    client.api.reqMarketDataType(3);
    client.api.reqMktData(12, contractById(kEsDec, "CME"));
    client.api.reqMktData(13, contractOf("AAPL"));
    ASSERT_TRUE(client.waitForPrefix("tickPrice 13 9 "));
    ASSERT_TRUE(client.waitForPrefix("tickPrice 12 75 "));
    EXPECT_TRUE(client.has("error 12 10167 Requested market data is not subscribed. Displaying "
                           "delayed market data."));
    EXPECT_TRUE(client.has("marketDataType 12 3"));
    for (const char* line : {"tickPrice 12 66 5809.75 1", "tickPrice 12 67 5810.25 1",
                             "tickPrice 12 68 5810.0 0", "tickPrice 12 75 5800.0 0"})
        EXPECT_TRUE(client.has(line)) << line;
    for (const int live : {1, 2, 4, 9})
        EXPECT_TRUE(client.withPrefix("tickPrice 12 " + std::to_string(live) + " ").empty());
    // An instrument with a subscription stays live whatever type was asked for.
    EXPECT_TRUE(client.has("marketDataType 13 1"));
    EXPECT_TRUE(client.withPrefix("tickPrice 13 68 ").empty());

    client.clear();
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

TEST_F(SimStrict, DelayedFrozenIsReportedAsType4) {
    sim.setLiveData(kAapl, false);
    client.api.reqMarketDataType(4);
    client.api.reqMktData(11, contractOf("AAPL"));
    ASSERT_TRUE(client.waitForPrefix("tickPrice 11 75 "));
    EXPECT_TRUE(client.has("marketDataType 11 4"));
}

// ---- the daily restart --------------------------------------------------------------------

TEST_F(SimStrict, RestartDropsEveryClientRefusesForAWhileThenServesTheSameAccount) {
    const int resting = sim.addWorkingOrder(0, contractOf("MSFT"), orderOf("BUY", 5, "LMT", 300));
    ASSERT_TRUE(client.sync());
    Client second;
    ASSERT_TRUE(second.connect(sim.port(), 7));

    sim.restart(std::chrono::hours(1));
    ASSERT_TRUE(client.waitForLine("connectionClosed"));
    ASSERT_TRUE(second.waitForLine("connectionClosed"));
    EXPECT_FALSE(sim.accepting());
    Client refused;
    refused.api.setConnectTimeout(std::chrono::seconds(2));
    EXPECT_FALSE(refused.api.eConnect("127.0.0.1", sim.port(), 3));
    EXPECT_EQ(refused.withPrefix("error -1 502 ").size(), 1u);

    sim.restart(std::chrono::milliseconds(0));
    ASSERT_TRUE(client.waitFor([&] { return sim.accepting(); }));
    Client back;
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
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].rfind("openOrder 60 265598 AAPL ", 0), 0u);
    EXPECT_EQ(seen[1].rfind("orderStatus 60 PreSubmitted 0 100 ", 0), 0u);
    EXPECT_EQ(seen[2], "error 60 201 Order rejected - reason:Exceeds the position limit");
    EXPECT_EQ(seen[3].rfind("orderStatus 60 Inactive 0 100 ", 0), 0u);
    EXPECT_TRUE(sim.workingOrders().empty());
    EXPECT_EQ(sim.position(kAcct, kAapl)->quantity, 100);
}

} // namespace
} // namespace sim_test
