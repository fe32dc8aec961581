// reqContractDetails and reqMktData against the simulator.

#include "SimHarness.h"

#include "tws/Wire.h"

namespace sim_test {
namespace {

// Requests contract details and market data through a client and compares the recorded lines and
// detail records with what the simulator holds. The fixture adds two EUR pairs and a bond to the
// common instruments, then connects and clears the record. Small builder functions describe
// contracts in the different ways a caller may name them and feed the table of detail cases. The
// market data tests reuse the same fixture under another name, move prices on the simulator and
// wait for the ticks. Checks that something did not arrive come after a wait or a sync, so that a
// late line would have been seen.
constexpr int kEurGbp = 12087797;
constexpr int kIbmBond = 47124356;

class SimContract : public ::testing::Test {
protected:
    void SetUp() override {
        addInstruments(sim);
        // One base currency against two: only the currency tells the pairs apart.
        sim.addInstrument(sim::forexPair({}), quoteAt(1.0842, 1.0836, 0.00005));
        // Fields left out of the braces keep their defaults, so this differs from the pair above
        // in its id and quoted currency.
        sim.addInstrument(sim::forexPair({.conId = kEurGbp, .quoted = "GBP"}),
                          quoteAt(0.8571, 0.8565, 0.00005));
        sim.addInstrument(sim::bond({.conId = kIbmBond,
                                     .issuer = "IBM",
                                     .cusip = "459200HU8",
                                     .coupon = 3.625,
                                     .maturity = "20240212",
                                     .issueDate = "20140212"}),
                          quoteAt(99.85, 99.80, 0.001));
        sim.start();
        ASSERT_TRUE(client.connect(sim.port()));
        client.clear();
    }
    // Outlives the client, since members are destroyed in reverse order of declaration.
    sim::TwsSimulator sim;
    Client client;
};

// One request and the answer expected for it. The single fields describe the first detail record;
// answerExchanges lists the exchange of every record in order, so its first entry must equal
// exchange.
struct DetailsCase {
    const char* name;
    tws::Contract request;
    int conId;
    const char* exchange;
    const char* primaryExchange;
    const char* multiplier;
    const char* expiry;
    // Without an exchange TWS answers once for each valid exchange.
    std::vector<std::string> answerExchanges;
};
// GoogleTest finds this by argument lookup and shows the case name on failure; without it the
// struct would be dumped as raw bytes.
void PrintTo(const DetailsCase& k, std::ostream* os) {
    *os << k.name;
}

// No expiry is set: the local symbol alone must pick the March future, 20270319, out of the two ES
// months.
tws::Contract esByLocalSymbol() {
    tws::Contract c = contractOf("ES", "FUT");
    c.exchange = "CME";
    c.localSymbol = "ESH7";
    return c;
}

// Symbol, expiry, strike and right together name the option; no contract id is given.
tws::Contract aaplCall() {
    tws::Contract c = contractOf("AAPL", "OPT");
    c.expiry = "20261218";
    c.strike = 250;
    c.right = "C";
    return c;
}

// Both pairs share the symbol EUR and the exchange IDEALPRO, so the currency decides which id
// comes back.
tws::Contract eurIn(const std::string& currency) {
    tws::Contract c = contractOf("EUR", "CASH");
    c.exchange = "IDEALPRO";
    c.currency = currency;
    return c;
}

// The symbol stays empty and the CUSIP travels in localSymbol, so the lookup can't lean on the
// issuer's name.
tws::Contract bondByCusip() {
    tws::Contract c;
    c.secType = "BOND";
    c.localSymbol = "459200HU8";
    return c;
}

// Leaving the exchange empty is what makes a future listed on two exchanges answer twice, as CME
// and then QBALGO.
tws::Contract byIdWithoutExchange(int conId) {
    tws::Contract c;
    c.conId = conId;
    return c;
}

class SimContractCases : public SimContract, public ::testing::WithParamInterface<DetailsCase> {};

TEST_P(SimContractCases, DetailsCarryPrimaryExchangeAndMultiplier) {
    const DetailsCase& k = GetParam();
    client.api.reqContractDetails(40, k.request);
    ASSERT_TRUE(client.waitForLine("contractDetailsEnd 40"));
    // Fatal on purpose: the loop and the access to the first record below index into this list.
    ASSERT_EQ(client.rec.details.size(), k.answerExchanges.size());
    for (std::size_t n = 0; n < k.answerExchanges.size(); ++n)
        EXPECT_EQ(client.rec.details[n].summary.exchange, k.answerExchanges[n]);
    const auto& d = client.rec.details[0];
    EXPECT_EQ(d.summary.conId, k.conId);
    EXPECT_EQ(d.summary.exchange, k.exchange);
    EXPECT_EQ(d.summary.primaryExchange, k.primaryExchange);
    // The multiplier is held both in the details and in their contract summary, and the two must
    // agree.
    EXPECT_EQ(d.multiplier, k.multiplier);
    EXPECT_EQ(d.summary.multiplier, k.multiplier);
    EXPECT_EQ(d.summary.expiry, k.expiry);
    // The record was empty before the request and each detail adds one line, so the marker's index
    // equals their number. With the two answers for the future by id, they take 0 and 1 and the
    // marker sits at 2.
    EXPECT_EQ(client.indexOf("contractDetailsEnd 40"), static_cast<long>(k.answerExchanges.size()))
        << "the end marker follows the details";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SimContractCases,
    ::testing::Values(
        DetailsCase{
            "StockBySymbol", contractOf("AAPL"), kAapl, "SMART", "NASDAQ", "", "", {"SMART"}},
        DetailsCase{"FutureByConId",
                    byIdWithoutExchange(kEsDec),
                    kEsDec,
                    "CME",
                    "",
                    "50",
                    "20261218",
                    {"CME", "QBALGO"}},
        DetailsCase{
            "FutureByLocalSymbol", esByLocalSymbol(), kEsMar, "CME", "", "50", "20270319", {"CME"}},
        DetailsCase{"OptionByStrikeAndRight",
                    aaplCall(),
                    kAaplCall,
                    "SMART",
                    "",
                    "100",
                    "20261218",
                    {"SMART"}},
        DetailsCase{"ForexPairByQuotedCurrency",
                    eurIn("GBP"),
                    kEurGbp,
                    "IDEALPRO",
                    "",
                    "",
                    "",
                    {"IDEALPRO"}},
        DetailsCase{
            "ForexPairInDollars", eurIn("USD"), kEurUsd, "IDEALPRO", "", "", "", {"IDEALPRO"}},
        DetailsCase{"BondByCusip", bondByCusip(), kIbmBond, "SMART", "", "", "", {"SMART"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Naming CME leaves one answer per month, so the two records are December and March rather than
// one month on two exchanges.
TEST_F(SimContract, FutureWithoutExpiryListsEveryMonthThenTheEnd) {
    tws::Contract es = contractOf("ES", "FUT");
    es.exchange = "CME";
    client.api.reqContractDetails(41, es);
    ASSERT_TRUE(client.waitForLine("contractDetailsEnd 41"));
    ASSERT_EQ(client.rec.details.size(), 2u);
    EXPECT_EQ(client.rec.details[0].lastTradeTime, "08:30");
    EXPECT_EQ(client.rec.events.back(), "contractDetailsEnd 41");
}

TEST_F(SimContract, UnknownContractGets200AndNoEnd) {
    client.api.reqContractDetails(42, contractOf("NOSUCH"));
    ASSERT_TRUE(
        client.waitForLine("error 42 200 No security definition has been found for the request"));
    // The error ends this request. The round trip gives a wrongly sent end marker time to arrive
    // before its absence is checked.
    ASSERT_TRUE(client.sync());
    EXPECT_FALSE(client.has("contractDetailsEnd 42"));
}

using SimMarketData = SimContract;

// Formats an expected price the way the recorded lines show it, so comparisons can be made on
// whole lines; a whole number such as 5810 appears there as 5810.0.
std::string px(double v) {
    return tws::formatDouble(v);
}

TEST_F(SimMarketData, FirstBidAskLastAndCloseWithSizes) {
    client.api.reqMktData(11, contractOf("AAPL"));
    const sim::Quote q = sim.quote(kAapl);
    // The close is the last tick waited for, so the lines checked below must already be in the
    // record when it arrives. Tick types 1, 2, 4 and 9 are bid, ask, last and close; sizes 0, 3
    // and 5 belong to bid, ask and last.
    ASSERT_TRUE(client.waitForLine("tickPrice 11 9 " + px(q.close) + " 0"));

    EXPECT_EQ(client.rec.events.front(), "tickReqParams 11 0.01 9c0001 3");
    const std::vector<std::string> lines = {
        "marketDataType 11 1",
        "tickPrice 11 1 " + px(q.bid) + " 1",
        "tickPrice 11 2 " + px(q.ask) + " 1",
        "tickPrice 11 4 " + px(q.last) + " 0",
        "tickSize 11 0 100",
        "tickSize 11 3 100",
        "tickSize 11 5 100",
    };
    for (const auto& line : lines)
        EXPECT_TRUE(client.has(line)) << line;
    EXPECT_LT(client.indexOf("tickPrice 11 4 " + px(q.last) + " 0"),
              client.indexOf("tickPrice 11 9 " + px(q.close) + " 0"));
}

TEST_F(SimMarketData, PriceMovesTickUntilCancelled) {
    client.api.reqMktData(11, contractOf("AAPL"));
    // A second subscription to the same instrument, named by id, serves as the control once 11 is
    // cancelled.
    client.api.reqMktData(13, contractById(kAapl));
    ASSERT_TRUE(client.waitForPrefix("tickPrice 13 9 "));

    sim.setPrice(kAapl, 211.5);
    // Read again after the move, because bid and ask follow the last price.
    const sim::Quote moved = sim.quote(kAapl);
    EXPECT_EQ(moved.last, 211.5);
    EXPECT_TRUE(client.waitForLine("tickPrice 11 4 211.5 0"));
    EXPECT_TRUE(client.waitForLine("tickPrice 11 1 " + px(moved.bid) + " 1"));
    EXPECT_TRUE(client.waitForLine("tickPrice 11 2 " + px(moved.ask) + " 1"));

    client.api.cancelMktData(11);
    // Makes sure the cancel has been handled before the price moves again, and that ticks already
    // under way are in the record before it is cleared.
    ASSERT_TRUE(client.sync());
    client.clear();
    sim.setPrice(kAapl, 212.25);
    // The tick for 13 proves that the move was sent out, so silence on 11 is the effect of the
    // cancel.
    ASSERT_TRUE(client.waitForLine("tickPrice 13 4 212.25 0"));
    EXPECT_TRUE(client.withPrefix("tickPrice 11 ").empty());
}

TEST_F(SimMarketData, SnapshotEndsWithoutFurtherTicks) {
    // The last argument asks for a snapshot: one set of ticks, then the end marker, and no
    // subscription left to hear of the move to 5820.
    client.api.reqMktData(14, contractById(kEsDec, "CME"), "", true);
    ASSERT_TRUE(client.waitForLine("tickSnapshotEnd 14"));
    EXPECT_TRUE(client.has("tickPrice 14 4 5810.0 0"));
    client.clear();
    sim.setPrice(kEsDec, 5820);
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(client.withPrefix("tickPrice 14 ").empty());
}

TEST_F(SimMarketData, RequestsTwsCannotServeGetTheirErrors) {
    client.api.reqMktData(21, contractOf("NOSUCH"));
    EXPECT_TRUE(
        client.waitForLine("error 21 200 No security definition has been found for the request"));
    tws::Contract es = contractOf("ES", "FUT");
    es.exchange = "CME";
    // The same contract that lists two months as a details request is an error here, since ticks
    // need a single instrument.
    client.api.reqMktData(22, es);
    EXPECT_TRUE(client.waitForLine("error 22 200 The contract description specified for ES is "
                                   "ambiguous."));
    // Id 77 was not requested, so the cancel itself is answered with an error.
    client.api.cancelMktData(77);
    EXPECT_TRUE(client.waitForLine("error 77 300 Can't find EId with tickerId:77"));
    EXPECT_TRUE(client.withPrefix("tickPrice ").empty());
}

} // namespace
} // namespace sim_test
