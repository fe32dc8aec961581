// placeOrder, cancelOrder, reqOpenOrders and reqIds against the simulator, for an ordinary
// login and for an FA login.

#include "SimHarness.h"

#include <optional>

namespace sim_test {
namespace {

const std::string kAcct = "DU1234567";

// The login account starts each test with 100000 in cash and 100 AAPL bought at 200, while the
// simulator trades AAPL at 210. Expected cash, quantities and costs in the tests below are worked
// out from these figures, so changing a seed value changes them too.
class SimOrders : public ::testing::Test {
protected:
    void SetUp() override {
        addInstruments(sim);
        sim.setCash(kAcct, 100000);
        sim.setPosition(kAcct, kAapl, 100, 200);
        // Instruments, cash and positions are seeded before the simulator starts, so they are in
        // place by the time the client logs in.
        sim.start();
        ASSERT_TRUE(client.connect(sim.port()));
        // Drops whatever connecting recorded, so that prefix searches and whole-list comparisons
        // in a test see only the events it caused itself.
        client.clear();
    }

    // Waits for the end of the initial account download and then clears the record. Otherwise the
    // first updatePortfolio line found later could be the one from the download instead of the one
    // caused by a fill.
    void subscribe() {
        client.api.reqAccountUpdates(true, kAcct);
        ASSERT_TRUE(client.waitForLine("accountDownloadEnd " + kAcct));
        client.clear();
    }

    // Polls a fresh copy of the account values until the USD cash equals the text exactly, two
    // decimals included. The key is looked up with count first because at would throw while the
    // value has not arrived yet.
    bool cashIs(const std::string& text) {
        return client.waitFor([&] {
            const auto v = client.accountValues();
            return v.count({"TotalCashValue", "USD"}) && v.at({"TotalCashValue", "USD"}) == text;
        });
    }

    // Gives the index of the first recorded event starting with the prefix, or -1 if there is
    // none. It does not wait, so a caller must first have waited for the last event it wants to
    // place in order.
    long firstWithPrefix(const std::string& prefix) const {
        const auto& ev = client.rec.events;
        for (std::size_t k = 0; k < ev.size(); ++k)
            if (ev[k].rfind(prefix, 0) == 0) return static_cast<long>(k);
        return -1;
    }

    // The simulator is declared before the client so that the client is destroyed first, while the
    // simulator it is connected to still exists.
    sim::TwsSimulator sim;
    Client client;
};

TEST_F(SimOrders, MarketOrderFillsAtTheCurrentPriceAndMovesPortfolioAndCash) {
    subscribe();
    client.api.placeOrder(1, contractOf("AAPL"), orderOf("BUY", 10));
    // The numbers after the status are the filled quantity, the remaining quantity and the average
    // fill price.
    ASSERT_TRUE(client.waitForPrefix("orderStatus 1 Filled 10 0 210.0 "));
    // 10 x 210 and a commission of 1.00.
    ASSERT_TRUE(cashIs("97899.00"));
    // The row shows the new total, not the traded amount: 100 held plus 10 bought is 110, worth
    // 110 x 210 = 23100.
    ASSERT_TRUE(client.waitForPrefix(
        "updatePortfolio 265598 AAPL STK NASDAQ USD AAPL NMS 110 210.0 23100.0 "));

    // The order's life in the order TWS reports it.
    const long opened = firstWithPrefix("openOrder 1 265598 AAPL STK SMART USD AAPL BUY 10 MKT ");
    const long pre = firstWithPrefix("orderStatus 1 PreSubmitted 0 10 ");
    const long exec = firstWithPrefix("execDetails -1 1 AAPL ");
    const long filledOrder = firstWithPrefix("openOrder 1 ");
    const long filled = firstWithPrefix("orderStatus 1 Filled ");
    const long commission = firstWithPrefix("commissionReport ");
    const long portfolio = firstWithPrefix("updatePortfolio ");
    // This one check covers the other steps as well. The strict comparisons below chain upwards
    // from opened, so a step that was not found, with index -1, fails its comparison. It must also
    // stay fatal and ahead of the next line, which uses opened as an index.
    ASSERT_GE(opened, 0);
    EXPECT_TRUE(client.rec.events[opened].ends_with(" PreSubmitted"));
    EXPECT_LT(opened, pre);
    EXPECT_LT(pre, exec);
    // openOrder is sent again as the order progresses: the first one carries PreSubmitted and the
    // last one Filled.
    EXPECT_TRUE(client.withPrefix("openOrder 1 ").back().ends_with(" Filled"));
    EXPECT_LT(exec, filled);
    EXPECT_LE(filledOrder, filled);
    EXPECT_LT(filled, commission);
    EXPECT_LT(commission, portfolio);

    ASSERT_EQ(client.rec.executions.size(), 1u);
    EXPECT_EQ(client.rec.executions[0].acctNumber, kAcct);
    EXPECT_EQ(client.rec.executions[0].side, "BOT");
    EXPECT_EQ(client.rec.executions[0].shares, 10);
    EXPECT_EQ(client.rec.executions[0].price, 210);
    ASSERT_TRUE(sim.position(kAcct, kAapl));
    EXPECT_EQ(sim.position(kAcct, kAapl)->quantity, 110);

    // Looks at the message as the simulator received it, so the client's encoding of the order is
    // checked apart from the effects of the fill.
    const auto placed = sim.receivedOf<tws::out::PlaceOrder>();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].orderId, 1);
    EXPECT_EQ(placed[0].contract.symbol, "AAPL");
    EXPECT_EQ(placed[0].order.action, "BUY");
    EXPECT_EQ(placed[0].order.totalQuantity, 10);
    EXPECT_EQ(placed[0].order.orderType, "MKT");
}

TEST_F(SimOrders, SellingTheWholePositionReportsQuantityZero) {
    subscribe();
    client.api.placeOrder(1, contractOf("AAPL"), orderOf("SELL", 100));
    ASSERT_TRUE(client.waitForPrefix("updatePortfolio 265598 AAPL STK NASDAQ USD AAPL NMS 0 "));
    // 100000 + 100 x 210 - 1.00 commission = 120999.
    EXPECT_TRUE(cashIs("120999.00"));
    // A position sold down to nothing is removed rather than kept with quantity 0, although the
    // client is still sent a portfolio row with 0.
    EXPECT_FALSE(sim.position(kAcct, kAapl).has_value());
}

TEST_F(SimOrders, FutureAndOptionTradeWithTheirMultiplier) {
    client.api.placeOrder(1, contractById(kEsDec, "CME"), orderOf("BUY", 1));
    client.api.placeOrder(2, contractById(kAaplCall), orderOf("SELL", 2));
    // Order 2 was sent last, so the check on order 1 below relies on the simulator having dealt
    // with the two in sequence.
    ASSERT_TRUE(client.waitForPrefix("orderStatus 2 Filled "));
    EXPECT_EQ(client.withPrefix("orderStatus 1 Filled 1 0 5810.0 ").size(), 1u);

    const auto es = sim.position(kAcct, kEsDec);
    ASSERT_TRUE(es);
    EXPECT_EQ(es->quantity, 1);
    // The commission is in the cost: a future's 2.25 stays there until it closes, and a
    // short's cost is its sale net of its 1.30.
    EXPECT_DOUBLE_EQ(es->averageCost, 5810.0 * 50 + 2.25);
    const auto call = sim.position(kAcct, kAaplCall);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->quantity, -2);
    // Two calls at 9.5 with a multiplier of 100 bring in 1900. Less 1.30 that is 1898.70, or
    // 949.35 per contract held short.
    EXPECT_DOUBLE_EQ(call->averageCost, (2 * 9.5 * 100 - 1.30) / 2);
    // Only the option sale moves cash: 100000 + 1898.70 = 101898.70. Neither the future's notional
    // value nor its commission is taken from cash when it is opened.
    EXPECT_NEAR(sim.cash(kAcct), 100000 + 1900 - 1.30, 1e-6);
}

TEST_F(SimOrders, LimitOrderRestsUntilCancelled) {
    // A buy limit of 150 is far below the price of 210, so the order cannot fill and stays
    // working.
    client.api.placeOrder(1, contractOf("AAPL"), orderOf("BUY", 5, "LMT", 150));
    ASSERT_TRUE(client.waitForPrefix("orderStatus 1 Submitted 0 5 "));
    ASSERT_EQ(sim.workingOrders().size(), 1u);
    EXPECT_EQ(sim.workingOrders()[0].order.lmtPrice, 150);

    client.clear();
    client.api.reqOpenOrders();
    ASSERT_TRUE(client.waitForLine("openOrderEnd"));
    const auto listed = client.withPrefix("openOrder 1 ");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].rfind("openOrder 1 265598 AAPL STK SMART USD AAPL BUY 5 LMT 150.0 DAY "
                              "DU1234567 0 ",
                              0),
              0u);
    EXPECT_TRUE(listed[0].ends_with(" Submitted"));
    EXPECT_FALSE(client.has("orderStatus 1 Filled"));

    client.api.cancelOrder(1);
    ASSERT_TRUE(client.waitForPrefix("orderStatus 1 Cancelled 0 5 "));
    // A cancel is answered twice, by the Cancelled status and by message 202. Both are awaited
    // before the record is cleared, since a late one would break the comparison of the whole event
    // list below.
    EXPECT_TRUE(client.waitForLine("error 1 202 Order Canceled - reason:"));
    client.clear();
    client.api.reqOpenOrders();
    ASSERT_TRUE(client.waitForLine("openOrderEnd"));
    // The full list is compared, so this also shows that a cancelled order is no longer reported
    // as open.
    EXPECT_EQ(client.rec.events, std::vector<std::string>{"openOrderEnd"});
    EXPECT_TRUE(sim.workingOrders().empty());
    EXPECT_EQ(sim.position(kAcct, kAapl)->quantity, 100);
}

TEST_F(SimOrders, CancellingAnUnknownIdGets10147AndADoneOrder10148) {
    client.api.cancelOrder(999);
    EXPECT_TRUE(
        client.waitForLine("error 999 10147 OrderId 999 that needs to be cancelled is not found."));
    client.api.placeOrder(1, contractOf("AAPL"), orderOf("BUY", 1));
    // The fill has to be seen before the cancel goes out, because the expected answer names the
    // state Filled.
    ASSERT_TRUE(client.waitForPrefix("orderStatus 1 Filled "));
    client.api.cancelOrder(1);
    EXPECT_TRUE(client.waitForLine(
        "error 1 10148 OrderId 1 that needs to be cancelled cannot be cancelled, state: Filled."));
}

// One way to spoil a valid order. The shape function edits the contract or the order in place, and
// as a plain function pointer it only accepts lambdas without captures. The name becomes part of
// the test's name, so it must be unique and made of letters, digits or underscores.
struct RejectCase {
    const char* name;
    void (*shape)(tws::Contract&, tws::Order&);
    int code;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RejectCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RejectCase& k, std::ostream* os) {
    *os << k.name;
}

// SimOrders already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SimOrderRejects : public SimOrders, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(SimOrderRejects, GetTheirErrorAndPlaceNothing) {
    tws::Contract contract = contractOf("AAPL");
    // Selling 10 of the 100 held would be acceptable as it stands, so the rejection comes from the
    // change the case makes.
    tws::Order order = orderOf("SELL", 10);
    GetParam().shape(contract, order);
    client.api.placeOrder(1, contract, order);
    ASSERT_TRUE(client.waitForPrefix("error 1 " + std::to_string(GetParam().code) + " "));
    // Syncs with the simulator after the error, so that an order event trailing behind it would be
    // on record before its absence is checked.
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(client.withPrefix("openOrder ").empty());
    EXPECT_TRUE(client.withPrefix("orderStatus ").empty());
    EXPECT_TRUE(sim.workingOrders().empty());
    EXPECT_EQ(sim.position(kAcct, kAapl)->quantity, 100);
}

// Mistakes in the contract or its routing all expect 200, while the account, the quantity and the
// two retired flags have codes of their own. With both flags set, as in the first case, the
// expected code is the one for eTradeOnly.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimOrderRejects,
    ::testing::Values(
        // The record's own defaults still carry both retired flags.
        RejectCase{"RecordDefaults",
                   [](tws::Contract&, tws::Order& o) {
                       const tws::Order defaults;
                       o.eTradeOnly = defaults.eTradeOnly;
                       o.firmQuoteOnly = defaults.firmQuoteOnly;
                   },
                   10268},
        RejectCase{"ETradeOnly", [](tws::Contract&, tws::Order& o) { o.eTradeOnly = true; }, 10268},
        RejectCase{"FirmQuoteOnly", [](tws::Contract&, tws::Order& o) { o.firmQuoteOnly = true; },
                   10269},
        RejectCase{"UnknownAccount", [](tws::Contract&, tws::Order& o) { o.account = "U7654321"; },
                   321},
        RejectCase{"UnknownContract", [](tws::Contract& c, tws::Order&) { c.symbol = "NOSUCH"; },
                   200},
        RejectCase{"ZeroQuantity", [](tws::Contract&, tws::Order& o) { o.totalQuantity = 0; }, 434},
        // Routing TWS does not list for the instrument.
        RejectCase{"ExchangeNotValidForIt",
                   [](tws::Contract& c, tws::Order&) { c.exchange = "CME"; }, 200},
        RejectCase{"NoExchange", [](tws::Contract& c, tws::Order&) { c.exchange.clear(); }, 200},
        RejectCase{"PrimaryExchangeSmart",
                   [](tws::Contract& c, tws::Order&) { c.primaryExchange = "SMART"; }, 200},
        RejectCase{"PrimaryExchangeNotItsListing",
                   [](tws::Contract& c, tws::Order&) { c.primaryExchange = "ARCA"; }, 200},
        RejectCase{"FutureRoutedToSmart",
                   [](tws::Contract& c, tws::Order&) { c = contractById(kEsDec, "SMART"); }, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimOrders, HeldFillsKeepTheOrderWorkingUntilReleased) {
    // Must come before the order is placed, since a market order otherwise fills straight away.
    sim.holdFills();
    client.api.placeOrder(1, contractOf("AAPL"), orderOf("BUY", 10));
    ASSERT_TRUE(client.waitForPrefix("orderStatus 1 Submitted 0 10 "));
    ASSERT_TRUE(client.sync());
    EXPECT_FALSE(client.has("orderStatus 1 Filled"));

    client.clear();
    client.api.reqOpenOrders();
    ASSERT_TRUE(client.waitForLine("openOrderEnd"));
    EXPECT_EQ(client.withPrefix("openOrder 1 ").size(), 1u);

    // The price moves while the fill is held. The fill is then expected at 215, not 210, which
    // shows that the price is taken at release and not when the order was placed.
    sim.setPrice(kAapl, 215);
    sim.releaseFills();
    EXPECT_TRUE(client.waitForPrefix("orderStatus 1 Filled 10 0 215.0 "));
    EXPECT_TRUE(sim.workingOrders().empty());
}

TEST_F(SimOrders, ReqIdsAnswersAboveEveryIdInUse) {
    client.api.placeOrder(1, contractOf("AAPL"), orderOf("BUY", 1));
    client.api.placeOrder(5, contractOf("AAPL"), orderOf("BUY", 1, "LMT", 100));
    // Waits for the second order so that both ids are known before the next one is asked for. Id 1
    // is filled and id 5 is working, and the answer is one above the highest, 6, not the first gap
    // at 2.
    ASSERT_TRUE(client.waitForPrefix("orderStatus 5 Submitted "));
    client.clear();
    client.api.reqIds(1);
    EXPECT_TRUE(client.waitForLine("nextValidId 6"));
}

TEST_F(SimOrders, SameIdModifiesAWorkingOrderButNotAFinishedOne) {
    client.api.placeOrder(1, contractOf("AAPL"), orderOf("BUY", 5, "LMT", 150));
    ASSERT_TRUE(client.waitForPrefix("orderStatus 1 Submitted "));
    // The permId is kept to prove that the second placeOrder changes the same order instead of
    // replacing it with a new one.
    const long long permId = sim.workingOrders().at(0).order.permId;
    // The new limit of 155 is still below 210, so the modified order goes on resting and can be
    // inspected.
    client.api.placeOrder(1, contractOf("AAPL"), orderOf("BUY", 5, "LMT", 155));
    ASSERT_TRUE(
        client.waitForPrefix("openOrder 1 265598 AAPL STK SMART USD AAPL BUY 5 LMT 155.0 "));
    ASSERT_EQ(sim.workingOrders().size(), 1u);
    EXPECT_EQ(sim.workingOrders()[0].order.lmtPrice, 155);
    EXPECT_EQ(sim.workingOrders()[0].order.permId, permId);

    client.api.placeOrder(2, contractOf("AAPL"), orderOf("BUY", 1));
    ASSERT_TRUE(client.waitForPrefix("orderStatus 2 Filled "));
    client.api.placeOrder(2, contractOf("AAPL"), orderOf("BUY", 1));
    EXPECT_TRUE(client.waitForLine("error 2 103 Duplicate order id"));
    // 100 held plus the single share of the first order 2. The duplicate bought nothing, or this
    // would be 102.
    EXPECT_EQ(sim.position(kAcct, kAapl)->quantity, 101);
}

// ---- an FA login -------------------------------------------------------------------------

const std::string kMaster = "DF1234567";
// The order in which the sub accounts are given to setFaLogin matters to the tests: the executions
// of an allocated order are expected for kSub1 first and then for kSub2.
const std::string kSub1 = "DU1234568";
const std::string kSub2 = "DU1234569";

class SimFaOrders : public ::testing::Test {
protected:
    void SetUp() override {
        addInstruments(sim);
        sim.setFaLogin(kMaster, {kSub1, kSub2});
        sim.setCash(kSub1, 50000);
        sim.setCash(kSub2, 50000);
        sim.setPosition(kSub1, kAapl, 60, 200);
        // AAPL is held long in one account and short in the other, so an allocation has to choose
        // the side per account. MSFT sits in one account only, and shows whether an order for AAPL
        // leaves other holdings alone.
        sim.setPosition(kSub2, kAapl, -40, 215);
        sim.setPosition(kSub2, kMsft, 10, 390);
        sim.start();
        ASSERT_TRUE(client.connect(sim.port()));
        client.clear();
    }

    // Returns an empty optional when the account has no such position, which keeps "closed" apart
    // from a quantity of 0. An empty optional never equals a number, so a missing position also
    // fails a comparison with one.
    std::optional<double> held(const std::string& account, int conId) const {
        const auto h = sim.position(account, conId);
        return h ? std::optional<double>(h->quantity) : std::nullopt;
    }

    sim::TwsSimulator sim;
    Client client;
};

// The closing order of the supervisor under its FA rule.
tws::Order closeEverywhere(const std::string& action, double quantity) {
    // The 0 is the limit price, which a market order does not use. The action applies to the order
    // as a whole; with PctChange each account's own side follows from its position.
    tws::Order o = orderOf(action, quantity, "MKT", 0, kMaster);
    o.faGroup = "All";
    o.faMethod = "PctChange";
    o.faPercentage = "-100";
    return o;
}

TEST_F(SimFaOrders, MinusHundredPercentChangeClosesThePositionInEveryAccount) {
    client.api.reqAccountUpdates(true, kMaster);
    ASSERT_TRUE(client.waitForLine("accountDownloadEnd " + kMaster));
    // The master's row adds up its accounts: 60 - 40 = 20 shares worth 4200. Their cost is 60 x
    // 200 - 40 x 215 = 3400, hence an average of 170 and an unrealized gain of 800.
    ASSERT_TRUE(client.has("updatePortfolio 265598 AAPL STK NASDAQ USD AAPL NMS 20 210.0 4200.0 "
                           "170.0 800.0 0.0 DF1234567"));
    client.clear();

    // The documented form: no quantity, TWS works it out per account.
    client.api.placeOrder(1, contractOf("AAPL"), closeEverywhere("SELL", tws::UNSET_DECIMAL));
    // The long account sells its 60, the short one buys back its 40.
    ASSERT_TRUE(client.waitForPrefix("orderStatus 1 Filled 100 0 210.0 "));
    EXPECT_TRUE(client.waitForPrefix("updatePortfolio 265598 AAPL STK NASDAQ USD AAPL NMS 0 "));
    EXPECT_FALSE(held(kSub1, kAapl));
    EXPECT_FALSE(held(kSub2, kAapl));
    EXPECT_EQ(held(kSub2, kMsft), 10);

    // Each sub account gets its own execution with its own side, even though a single SELL was
    // placed, and the master gets none.
    ASSERT_EQ(client.rec.executions.size(), 2u);
    EXPECT_EQ(client.rec.executions[0].acctNumber, kSub1);
    EXPECT_EQ(client.rec.executions[0].side, "SLD");
    EXPECT_EQ(client.rec.executions[0].shares, 60);
    EXPECT_EQ(client.rec.executions[1].acctNumber, kSub2);
    EXPECT_EQ(client.rec.executions[1].side, "BOT");
    EXPECT_EQ(client.rec.executions[1].shares, 40);

    const auto placed = sim.receivedOf<tws::out::PlaceOrder>();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].order.account, kMaster);
    EXPECT_EQ(placed[0].order.faGroup, "All");
    EXPECT_EQ(placed[0].order.faMethod, "PctChange");
    EXPECT_EQ(placed[0].order.faPercentage, "-100");
    // The quantity travels as unset, so the split seen above was worked out by the simulator and
    // not by the client.
    EXPECT_EQ(placed[0].order.totalQuantity, tws::UNSET_DECIMAL);
}

// An order and the quantities of conId that each sub account should hold once it has filled. An
// empty optional means that the account ends with no position at all.
struct AllocationCase {
    const char* name;
    int conId;
    tws::Order order;
    std::optional<double> sub1;
    std::optional<double> sub2;
};
void PrintTo(const AllocationCase& k, std::ostream* os) {
    *os << k.name;
}

// The percentage stays empty for methods that do not need one, such as EqualQuantity, which
// divides the order's quantity instead.
tws::Order allocated(const std::string& action, double quantity, const char* method,
                     const char* percentage = "") {
    tws::Order o = orderOf(action, quantity, "MKT", 0, kMaster);
    o.faGroup = "All";
    o.faMethod = method;
    o.faPercentage = percentage;
    return o;
}

class SimFaAllocations : public SimFaOrders,
                         public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(SimFaAllocations, ShareTheOrderOutAsItsMethodSays) {
    const AllocationCase& k = GetParam();
    client.api.placeOrder(1, contractById(k.conId), k.order);
    // Matches on the status alone, because the filled quantity differs from case to case.
    ASSERT_TRUE(client.waitForPrefix("orderStatus 1 Filled "));
    EXPECT_EQ(held(kSub1, k.conId), k.sub1);
    EXPECT_EQ(held(kSub2, k.conId), k.sub2);
}

// PctChange scales each position by its own size and sign: -50 turns 60 into 30 and -40 into -20,
// while 50 turns them into 90 and -60. EqualQuantity gives each account 15 of the 30, so kSub2
// goes from 10 to 25. The last case names a sub account and needs no allocation; selling its 10
// leaves neither account with MSFT.
INSTANTIATE_TEST_SUITE_P(
    Methods, SimFaAllocations,
    ::testing::Values(
        AllocationCase{"HalfOfEachPosition", kAapl, allocated("SELL", 0, "PctChange", "-50"), 30,
                       -20},
        AllocationCase{"GrowEachPositionByHalf", kAapl, allocated("BUY", 0, "PctChange", "50"), 90,
                       -60},
        AllocationCase{"EqualQuantity", kMsft, allocated("BUY", 30, "EqualQuantity"), 15, 25},
        AllocationCase{"OneSubAccountDirectly", kMsft, orderOf("SELL", 10, "MKT", 0, kSub2),
                       std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimFaOrders, MasterWithoutAllocationGets436) {
    // The order names the master account but no group or method, so there is nothing to say how
    // the 20 shares should be shared out. It is refused as a whole and both positions stay as
    // seeded.
    client.api.placeOrder(1, contractOf("AAPL"), orderOf("SELL", 20, "MKT", 0, kMaster));
    EXPECT_TRUE(client.waitForPrefix("error 1 436 "));
    EXPECT_EQ(held(kSub1, kAapl), 60);
    EXPECT_EQ(held(kSub2, kAapl), -40);
}

} // namespace
} // namespace sim_test
