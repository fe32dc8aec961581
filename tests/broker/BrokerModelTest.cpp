// The account model kept by the callbacks, driven directly.

#include "TestBroker.h"
#include "broker/PositionValuation.h"
#include "journal/CLogFile.h"
#include "journal/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace broker;

namespace {

tws::Contract Stock(const char* symbol) {
    tws::Contract c;
    c.symbol = symbol;
    c.secType = "STK";
    c.currency = "USD";
    c.primaryExchange = "NASDAQ";
    return c;
}

class BrokerModel : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::unique_ptr<TestBroker> broker;

    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("tervalo-broker-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        broker = NewBroker();
    }
    std::unique_ptr<TestBroker> NewBroker() const {
        CInteractiveBrokersBase::Settings s;
        s.logFileName = (dir / "Tervalo.log").string();
        return std::make_unique<TestBroker>(s);
    }
    void TearDown() override {
        broker.reset();
        std::filesystem::remove_all(dir);
    }

    std::string LogText() const {
        std::ifstream in(dir / "Tervalo.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    void Hold(const tws::Contract& c, double quantity, const char* account = "DU1",
              double averageCost = 10) {
        broker->updatePortfolio(c, quantity, 11, quantity * 11, averageCost, quantity, 0, account);
    }

    // Gives every held position a ticker id, as the contract details reply does; a stock's
    // details as TWS lists them by default.
    void Details(const tws::Contract& c, const char* exchange = "SMART",
                 const char* multiplier = "", const char* validExchanges = "SMART,NASDAQ",
                 const char* primary = "NASDAQ") {
        tws::ContractDetails d;
        d.summary = c;
        d.summary.exchange = exchange;
        d.summary.primaryExchange = primary;
        d.validExchanges = validExchanges;
        d.multiplier = multiplier;
        broker->contractDetails(1, d);
    }
};

} // namespace

TEST_F(BrokerModel, StartsAsTheModelSays) {
    EXPECT_FALSE(broker->twsConnected);
    EXPECT_FALSE(broker->faMode);
    // Far above any order id, so that no error about market data is taken for an order's.
    EXPECT_EQ(broker->nextTickerId, CInteractiveBrokersBase::kFirstTickerId);
    EXPECT_EQ(broker->nextOrderId, 0);
    EXPECT_EQ(broker->priceMethod, 0);
    EXPECT_EQ(broker->dayTradesRemaining, -1);
    EXPECT_EQ(broker->equity, 0.0);
    EXPECT_TRUE(broker->positions.empty());
    EXPECT_TRUE(broker->orders.empty());
    EXPECT_TRUE(broker->accounts.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "Tervalo.log"));
}

TEST_F(BrokerModel, TheNextOrderIdNeverGoesBack) {
    broker->nextValidId(40);
    EXPECT_EQ(broker->nextOrderId, 40);
    // Two closing orders went out as 40 and 41; then a late answer names 40 again.
    broker->nextOrderId = 42;
    broker->nextValidId(40);
    EXPECT_EQ(broker->nextOrderId, 42);
    broker->nextValidId(1000);
    EXPECT_EQ(broker->nextOrderId, 1000);
}

TEST_F(BrokerModel, ContractsMatchOnIdentityNotOnRouting) {
    const tws::Contract base = Stock("AAPL");
    struct Case {
        const char* name;
        void (*change)(tws::Contract&);
        bool same;
    } cases[] = {
        {"identical", [](tws::Contract&) {}, true},
        {"exchange", [](tws::Contract& c) { c.exchange = "SMART"; }, true},
        {"primary exchange", [](tws::Contract& c) { c.primaryExchange = "ARCA"; }, true},
        {"multiplier", [](tws::Contract& c) { c.multiplier = "100"; }, true},
        {"local symbol", [](tws::Contract& c) { c.localSymbol = "AAPL1"; }, true},
        {"symbol case", [](tws::Contract& c) { c.symbol = "aapl"; }, false},
        {"type", [](tws::Contract& c) { c.secType = "OPT"; }, false},
        {"expiry", [](tws::Contract& c) { c.expiry = "20261218"; }, false},
        {"right", [](tws::Contract& c) { c.right = "C"; }, false},
        {"currency", [](tws::Contract& c) { c.currency = "EUR"; }, false},
        {"strike", [](tws::Contract& c) { c.strike = 100.5; }, false},
        {"coupon", [](tws::Contract& c) { c.coupon = 1.5; }, false},
        {"callable", [](tws::Contract& c) { c.callable = true; }, false},
        {"maturity", [](tws::Contract& c) { c.maturity = "2030"; }, false},
    };
    for (const auto& c : cases) {
        tws::Contract other = base;
        c.change(other);
        EXPECT_EQ(CInteractiveBrokersBase::IsSameContract(base, other), c.same) << c.name;
    }
}

TEST_F(BrokerModel, PortfolioUpdatesAddChangeAndRemovePositions) {
    const tws::Contract aapl = Stock("AAPL");
    Hold(aapl, 0); // nothing to add
    Hold(aapl, 5, "");
    EXPECT_TRUE(broker->positions.empty());

    broker->updatePortfolio(aapl, 100, 11, 1100, 10, 100, 5, "DU1");
    ASSERT_EQ(broker->positions.size(), 1u);
    const OpenPosition& p = broker->positions.front();
    EXPECT_EQ(p.position, 100);
    EXPECT_EQ(p.tickerId, -1);
    EXPECT_EQ(p.bid, 0);

    // A quantity that changed changed its cost with it: the update is taken whole.
    broker->updatePortfolio(aapl, 60, 99, 5940, 55, 2640, 40, "DU1");
    EXPECT_EQ(p.position, 60);
    EXPECT_EQ(p.realizedPNL, 40);
    EXPECT_EQ(p.marketPrice, 99);
    EXPECT_EQ(p.marketValue, 5940);
    EXPECT_EQ(p.averageCost, 55);
    EXPECT_EQ(p.unrealizedPNL, 2640);

    // With prices since, the latest of them value the new quantity at once.
    Details(aapl);
    broker->tickPrice(p.tickerId, tws::BID, 12, 0);
    broker->tickPrice(p.tickerId, tws::ASK, 14, 0);
    EXPECT_EQ(p.marketValue, 60 * 13);
    broker->updatePortfolio(aapl, 50, 98, 4900, 55, 2150, 45, "DU1");
    EXPECT_EQ(p.position, 50);
    EXPECT_EQ(p.realizedPNL, 45);
    EXPECT_EQ(p.averageCost, 55);
    EXPECT_EQ(p.marketPrice, 13);
    EXPECT_EQ(p.marketValue, 50 * 13);
    EXPECT_EQ(p.unrealizedPNL, 50 * 13 - 50 * 55);

    // Fractions stay as TWS sends them.
    broker->updatePortfolio(aapl, 0.4, 97, 38.8, 55, 1, 45, "DU1");
    EXPECT_EQ(p.position, 0.4);

    Hold(aapl, 0);
    EXPECT_TRUE(broker->positions.empty());
}

TEST_F(BrokerModel, SameContractInTwoAccountsIsTwoPositionsAndBothGetTickerIds) {
    const tws::Contract aapl = Stock("AAPL");
    Hold(aapl, 100, "DU1");
    Hold(aapl, -50, "DU2");
    ASSERT_EQ(broker->positions.size(), 2u);
    const int first = CInteractiveBrokersBase::kFirstTickerId;
    // The answer for the request's first exchange (one is sent per valid exchange).
    Details(aapl, "NASDAQ", "1");
    EXPECT_EQ(broker->positions.front().tickerId, first);
    EXPECT_EQ(broker->positions.back().tickerId, first + 1);
    EXPECT_EQ(broker->positions.front().contract.exchange, "SMART");
    EXPECT_EQ(broker->positions.front().contract.primaryExchange, "NASDAQ");
    EXPECT_EQ(broker->positions.front().contract.multiplier, "1");
    // The answers for the other exchanges start no second market-data line.
    Details(aapl, "ARCA");
    Details(aapl, "SMART");
    EXPECT_EQ(broker->positions.front().tickerId, first);
    EXPECT_EQ(broker->positions.back().tickerId, first + 1);
    EXPECT_EQ(broker->nextTickerId, first + 2);
    EXPECT_EQ(broker->positions.front().contract.exchange, "SMART");
}

TEST_F(BrokerModel, TicksValueEveryPositionOfTheirTickerButNotMinusOne) {
    const tws::Contract aapl = Stock("AAPL");
    Hold(aapl, 100, "DU1");
    Hold(aapl, 100, "DU2");
    Details(aapl);
    const int t0 = broker->positions.front().tickerId;
    const int t1 = broker->positions.back().tickerId;
    broker->tickPrice(99, tws::BID, 5, 0); // nobody's ticker
    broker->tickPrice(t0, tws::BID, 12, 0);
    broker->tickPrice(t0, tws::ASK, 14, 0);
    broker->tickPrice(t1, tws::BID, 20, 0);
    broker->tickPrice(t1, tws::ASK, 22, 0);
    EXPECT_EQ(broker->positions.front().marketValue, 1300);
    EXPECT_EQ(broker->positions.back().marketValue, 2100);

    // A closed market's "no value" must not wipe out the valuation.
    broker->tickPrice(t0, tws::BID, -1, 0);
    broker->tickPrice(t0, tws::ASK, -1, 0);
    EXPECT_EQ(broker->positions.front().bid, 12);
    EXPECT_EQ(broker->positions.front().marketValue, 1300);
    // Zero is a price like any other: it stops the mid-price revaluation.
    broker->tickPrice(t0, tws::ASK, 0, 0);
    EXPECT_EQ(broker->positions.front().ask, 0);
    EXPECT_EQ(broker->positions.front().marketValue, 1300);
    broker->tickPrice(t0, tws::LAST, 13.5, 0);
    broker->tickPrice(t0, tws::CLOSE, 12.5, 0);
    broker->tickPrice(t0, 6, 99, 0); // a high: stored nowhere
    EXPECT_EQ(broker->positions.front().last, 13.5);
    EXPECT_EQ(broker->positions.front().close, 12.5);
    broker->priceMethod = PRICE_LAST;
    broker->tickPrice(t0, 6, 99, 0); // any tick revalues by the current method
    EXPECT_EQ(broker->positions.front().marketValue, 1350);
}

TEST_F(BrokerModel, AnOrderDeliveredAgainKeepsOneEntryAtTheTail) {
    tws::Order o;
    o.orderType = "LMT";
    tws::OrderState pending;
    pending.status = "PreSubmitted";
    for (int id : {1, 2, 3})
        broker->openOrder(id, Stock("AAPL"), o, pending);
    pending.status = "Submitted";
    broker->openOrder(1, Stock("MSFT"), o, pending);
    ASSERT_EQ(broker->orders.size(), 3u);
    EXPECT_EQ(broker->orders.back().orderId, 1);
    EXPECT_EQ(broker->orders.back().contract.symbol, "MSFT");
    EXPECT_EQ(broker->orders.back().status, "Submitted");
}

// A final status takes the order off the list, whether a status report or the order
// delivered again (with its commission, after a fill) brings it; any other stays with the
// order, as the orders table shows it.
TEST_F(BrokerModel, AFinalStatusEndsThePendingOrder) {
    const struct {
        const char* status;
        bool stays;
    } cases[] = {{"PreSubmitted", true},  {"Submitted", true}, {"PendingCancel", true},
                 {"filled", true},        {"Filled", false},   {"Cancelled", false},
                 {"ApiCancelled", false}, {"Inactive", false}};
    tws::Order o;
    o.orderType = "LMT";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        for (const bool byOpenOrder : {false, true}) {
            broker->orders.clear();
            tws::OrderState state;
            state.status = "Submitted";
            broker->openOrder(7, Stock("AAPL"), o, state);
            broker->openOrder(8, Stock("MSFT"), o, state);
            if (byOpenOrder) {
                state.status = c.status;
                broker->openOrder(7, Stock("AAPL"), o, state);
            } else {
                broker->orderStatus(7, c.status, 0, 0, 0, 0, 0, 0, 0, "", 0);
            }
            std::vector<std::string> left;
            for (const OpenOrder& order : broker->orders)
                left.push_back(std::to_string(order.orderId) + " " + order.status);
            // Delivered again, the order moves to the tail.
            const std::string seven = "7 " + std::string(c.status);
            std::vector<std::string> expected{"8 Submitted"};
            if (c.stays) expected.insert(byOpenOrder ? expected.end() : expected.begin(), seven);
            EXPECT_EQ(left, expected);
        }
    }
}

// Order ids are each client's own: another client's order with the same id is another order,
// and a status names its order by permanent id and client.
TEST_F(BrokerModel, OrdersOfTwoClientsWithOneIdAreTwoOrders) {
    tws::Order mine;
    mine.clientId = 0;
    mine.permId = 1001;
    tws::Order theirs = mine;
    theirs.clientId = 5;
    theirs.permId = 1002;
    tws::OrderState state;
    state.status = "Submitted";
    broker->openOrder(7, Stock("AAPL"), mine, state);
    broker->openOrder(7, Stock("MSFT"), theirs, state);
    ASSERT_EQ(broker->orders.size(), 2u);
    broker->orderStatus(7, "Cancelled", 0, 0, 0, 1002, 0, 0, 5, "", 0);
    ASSERT_EQ(broker->orders.size(), 1u);
    EXPECT_EQ(broker->orders.front().contract.symbol, "AAPL");
}

// An order TWS is already cancelling (PendingCancel) gets no second cancel, from Cancel All or
// before a firing.
TEST_F(BrokerModel, AnOrderBeingCancelledIsNotCancelledAgain) {
    tws::OrderState state;
    state.status = "Submitted";
    broker->openOrder(1, Stock("AAPL"), tws::Order{}, state);
    state.status = "PendingCancel";
    broker->openOrder(2, Stock("MSFT"), tws::Order{}, state);
    EXPECT_EQ(broker->CancelAllPendingOrders().sent, 1);
    EXPECT_EQ(broker->CancelPendingOrdersExceptClosing().sent, 1);
    // Not connected: the one cancel of each went nowhere, for order 1.
    EXPECT_EQ(std::count_if(broker->reports.begin(), broker->reports.end(),
                            [](const std::string& r) { return r.rfind("Id: 1 |", 0) == 0; }),
              2);
    EXPECT_EQ(std::count_if(broker->reports.begin(), broker->reports.end(),
                            [](const std::string& r) { return r.rfind("Id: 2 |", 0) == 0; }),
              0);
}

TEST_F(BrokerModel, AccountValuesTakeTheirCurrencyRules) {
    broker->updateAccountValue("AccountCode", "DU1", "", "DU1");
    broker->updateAccountValue("DayTradesRemaining", " 3abc", "", "DU1");
    broker->updateAccountValue("TotalCashValue", "5000.5", "EUR", "DU1");
    EXPECT_EQ(broker->totalCashValue, 0.0);
    broker->updateAccountValue("TotalCashValue", "1000.25", "USD", "DU1");
    EXPECT_EQ(broker->totalCashValue, 1000.25);
    broker->updateAccountValue("TotalCashValue", "2000.5", "BASE", "DU1");
    EXPECT_EQ(broker->totalCashValue, 2000.5);
    broker->updateAccountValue("BuyingPower", "4000", "USD", "DU1");
    broker->updateAccountValue("UnrealizedPnL", "-12.5", "USD", "DU1");
    broker->updateAccountValue("NetLiquidation", "7000", "USD", "DU1");
    broker->updateAccountValue("SomethingElse", "1", "USD", "DU1");
    EXPECT_EQ(broker->accountCode, "DU1");
    EXPECT_EQ(broker->dayTradesRemaining, 3);
    EXPECT_EQ(broker->buyingPower, 4000.0);
    EXPECT_EQ(broker->accountUnrealizedPnL, -12.5);
    EXPECT_EQ(broker->netLiquidation, 7000.0);

    broker->faMode = true;
    broker->selectedAccount = "DF1";
    broker->updateAccountValue("NetLiquidation", "1", "USD", "DU2");
    EXPECT_EQ(broker->netLiquidation, 7000.0);
    broker->updateAccountValue("NetLiquidation", "9000", "USD", "DF1");
    EXPECT_EQ(broker->netLiquidation, 9000.0);
}

// A multi-currency account reports its cash per currency and in its base currency; the
// equity must not depend on which of them TWS happens to send last.
TEST_F(BrokerModel, CashInTheBaseCurrencyWinsWhateverTheOrder) {
    struct Update {
        const char* value;
        const char* currency;
    };
    struct Case {
        const char* name;
        std::vector<Update> updates;
        double cash;
    } cases[] = {
        {"USD, then BASE", {{"1000.25", "USD"}, {"2000.5", "BASE"}}, 2000.5},
        {"BASE, then USD", {{"2000.5", "BASE"}, {"1000.25", "USD"}}, 2000.5},
        {"BASE changes after USD",
         {{"2000.5", "BASE"}, {"1000.25", "USD"}, {"1500", "BASE"}},
         1500.0},
        {"USD only", {{"1000.25", "USD"}, {"1100", "USD"}}, 1100.0},
    };
    for (const Case& c : cases) {
        broker = NewBroker();
        for (const Update& u : c.updates)
            broker->updateAccountValue("TotalCashValue", u.value, u.currency, "DU1");
        EXPECT_EQ(broker->totalCashValue, c.cash) << c.name;
    }
}

TEST_F(BrokerModel, ErrorCodesChangeTheLinkAndReportAsTheTableSays) {
    struct Case {
        int code;
        bool connectedBefore;
        bool connectedAfter;
        bool reported;
    } cases[] = {
        {501, false, true, false}, {505, true, true, false},  {2100, true, true, true},
        {1100, true, false, true}, {1102, false, true, true}, {1101, false, true, true},
        {2110, true, false, true}, {2104, true, true, false}, {202, true, true, true},
        {200, false, false, true},
    };
    for (const auto& c : cases) {
        broker->reports.clear();
        broker->twsConnected = c.connectedBefore;
        broker->error(7, c.code, "text");
        EXPECT_EQ(broker->twsConnected, c.connectedAfter) << c.code;
        if (c.reported) {
            // 2100 subscribes again, which without a link reports "Not connected" too.
            ASSERT_EQ(broker->reports.size(), c.code == 2100 ? 2u : 1u) << c.code;
            EXPECT_EQ(broker->reports.back(),
                      "Id: 7 | Error Code: " + std::to_string(c.code) + " | Error Msg: text");
        } else {
            EXPECT_TRUE(broker->reports.empty()) << c.code;
        }
    }
    // A read-only API refusing the global cancel says nothing of the login.
    broker->faMode = true;
    broker->error(-1, 321,
                  "Error validating request.-'bN' : cause - The API interface is currently in "
                  "Read-Only mode.");
    EXPECT_TRUE(broker->faMode);
    broker->reports.clear();
    broker->error(-1, 321, "Error validating request");
    EXPECT_FALSE(broker->faMode);
    EXPECT_TRUE(broker->reports.empty());
}

// What TWS says of its own link is journalled plainly, with a notice: what happened and what
// to do. A 1300 moves the endpoint to the port it names; a text that names none leaves it.
TEST_F(BrokerModel, LinkNoticesAreJournalledPlainlyAndAMovedPortIsTaken) {
    struct Case {
        int code;
        const char* text;
        unsigned port; // the endpoint's afterwards
        const char* journal;
    } cases[] = {
        {1300,
         "TWS socket port has been reset and this connection is being dropped. Please reconnect "
         "on the new port - 7497",
         7497,
         "Connection to TWS | TWS moved its API to port 7497 and dropped the link: connecting "
         "there (127.0.0.1:7497, client id 0) | notice"},
        {1300, "TWS socket port has been reset. Please reconnect on the new port - 123456", 7496,
         ""},
        {1300, "TWS socket port has been reset", 7496, ""},
        {2110,
         "Connectivity between Trader Workstation and server is broken. It will be restored "
         "automatically.",
         7496,
         "Connection to TWS | TWS has lost its link to IB's servers and restores it by itself; "
         "the guards act on no price until it is back. If it lasts, check TWS's own connection "
         "(127.0.0.1:7496, client id 0) | notice"},
        {2101,
         "Unable to subscribe to account as the following clients are subscribed to a different "
         "account.",
         7496,
         "Account Updates | TWS refused the account subscription: another API client follows a "
         "different account. The guards wait until it goes through; stop that client's account "
         "updates, or have it follow the same account | notice"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        broker->error(-1, c.code, c.text);
        EXPECT_EQ(broker->Port(), c.port) << c.text;
        EXPECT_EQ(broker->JournalLines(),
                  *c.journal ? std::vector<std::string>{c.journal} : std::vector<std::string>{})
            << c.text;
        ASSERT_EQ(broker->reports.size(), 1u);
    }
}

// The account is whole once its download and the open orders have both ended; a refused
// subscription makes it partial again until the next download ends (and is said once until
// then), and so does a lost link.
TEST_F(BrokerModel, TheAccountIsWholeOnceItsDownloadAndItsOpenOrdersHaveEnded) {
    EXPECT_FALSE(broker->AccountWhole());
    broker->accountDownloadEnd("DU1");
    EXPECT_FALSE(broker->AccountWhole());
    broker->openOrderEnd();
    EXPECT_TRUE(broker->AccountWhole());
    broker->error(-1, 2101, "Unable to subscribe to account");
    EXPECT_FALSE(broker->AccountWhole());
    broker->openOrderEnd();
    // The renewal meets the same refusal: said once until a subscription goes through.
    broker->error(-1, 2101, "Unable to subscribe to account");
    EXPECT_FALSE(broker->AccountWhole());
    EXPECT_EQ(broker->journal.size(), 1u);
    broker->accountDownloadEnd("DU1");
    EXPECT_TRUE(broker->AccountWhole());
    broker->error(-1, 2101, "Unable to subscribe to account");
    EXPECT_EQ(broker->journal.size(), 2u);
    broker->accountDownloadEnd("DU1");
    broker->connectionClosed();
    EXPECT_FALSE(broker->AccountWhole());
}

TEST_F(BrokerModel, FarmNoticeGoesOnlyToTheLogFile) {
    broker->error(-1, 2104, "Market data farm connection is OK:usfarm");
    const std::string log = LogText();
    EXPECT_NE(log.find("\tMarket Data Farm\tMarket data farm connection is OK:usfarm\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(broker->reports.empty());
}

TEST_F(BrokerModel, RestoredWithDataLostAsksForMarketDataAgain) {
    const tws::Contract aapl = Stock("AAPL");
    const tws::Contract msft = Stock("MSFT");
    Hold(aapl, 100);
    Hold(msft, 100);
    Details(aapl);
    broker->error(-1, 1100, "lost");
    EXPECT_FALSE(broker->twsConnected);
    broker->error(-1, 1101, "restored - data lost");
    EXPECT_TRUE(broker->twsConnected);
    // AAPL gets a new ticker id; MSFT still waits for its contract details.
    const int first = CInteractiveBrokersBase::kFirstTickerId;
    EXPECT_EQ(broker->positions.front().tickerId, first + 1);
    EXPECT_EQ(broker->positions.back().tickerId, -1);
    EXPECT_EQ(broker->nextTickerId, first + 2);
}

TEST_F(BrokerModel, ManagedAccountsOfOneAccountIsAnOrdinaryLogin) {
    broker->managedAccounts("DU1234567,");
    EXPECT_FALSE(broker->faMode);
    EXPECT_EQ(broker->prompts, 0);
    EXPECT_EQ(broker->accounts, (std::vector<std::string>{"DU1234567"}));
    broker->managedAccounts("DU1234567");
    EXPECT_EQ(broker->prompts, 0);
    EXPECT_EQ(broker->accounts, (std::vector<std::string>{"DU1234567", "DU1234567"}));
    EXPECT_TRUE(broker->selectedAccount.empty());
}

TEST_F(BrokerModel, ManagedAccountsOfSeveralIsAnFALoginThatAsksForTheMaster) {
    struct Case {
        const char* list;
        std::vector<std::string> accounts;
    } cases[] = {
        {"DU1,DU2,", {"DU1", "DU2"}},
        {"DU1,DU2", {"DU1", "DU2"}}, // no trailing comma: the last one counts too
        {",DU1,,DU2,,", {"DU1", "DU2"}},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        broker->answer = "DF1";
        broker->managedAccounts(c.list);
        EXPECT_TRUE(broker->faMode) << c.list;
        EXPECT_EQ(broker->prompts, 1) << c.list;
        EXPECT_EQ(broker->accounts, c.accounts) << c.list;
        EXPECT_EQ(broker->faMasterAccount, "DF1");
        EXPECT_EQ(broker->selectedAccount, "DF1");
    }
    // Cancel keeps what was there; accounts only grow.
    broker->answer.reset();
    broker->managedAccounts("DU1,DU2,");
    EXPECT_EQ(broker->faMasterAccount, "DF1");
    EXPECT_EQ(broker->accounts.size(), 4u);
    // OK with an empty name clears the selection.
    broker->answer = "";
    broker->managedAccounts("DU1,DU2,");
    EXPECT_EQ(broker->faMasterAccount, "");
    EXPECT_EQ(broker->selectedAccount, "");
}

// A reconnection that gives the same master keeps the sub-account the user picked while TWS
// lists it; a new master, or the picked account no longer listed, goes back to the master.
TEST_F(BrokerModel, AReconnectionKeepsThePickedAccountWhileItIsListed) {
    struct Case {
        const char* list;
        const char* master;
        const char* supervised;
    } cases[] = {
        {"DF1,DU1,DU2", "DF1", "DU2"},
        {"df1,du1,du2", "DF1", "DU2"}, // matched whatever the letter case
        {"DF1,DU1", "DF1", "DF1"},     // DU2 is gone
        {"DF2,DU1,DU2", "DF2", "DF2"}, // another master
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        broker->answer = "DF1";
        broker->managedAccounts("DF1,DU1,DU2");
        broker->selectedAccount = "DU2"; // picked in the combo
        broker->answer = c.master;
        broker->managedAccounts(c.list);
        EXPECT_EQ(broker->faMasterAccount, c.master) << c.list;
        EXPECT_EQ(broker->selectedAccount, c.supervised) << c.list;
    }
}

TEST_F(BrokerModel, SocketErrorsReachTheReportWithTimeTextAndSystemText) {
    broker->winError("Reading from TWS failed", 104);
    ASSERT_EQ(broker->reports.size(), 1u);
    const std::string& r = broker->reports[0];
    ASSERT_EQ(r.rfind("Id: -1 | Error Code: 600 | Error Msg: ", 0), 0u) << r;
    const std::string msg = r.substr(std::string("Id: -1 | Error Code: 600 | Error Msg: ").size());
    // "mm/dd/yy hh:mm:ss" + two blanks + text + " - " + system text + " (104)"
    ASSERT_GE(msg.size(), 19u);
    EXPECT_EQ(msg[2], '/');
    EXPECT_EQ(msg.substr(17, 2), "  ");
    EXPECT_EQ(msg.substr(19), "Reading from TWS failed - Connection reset by peer (104)");
}

TEST_F(BrokerModel, AFailingReportIsLoggedAndTheCallbackCarriesOn) {
    struct Throwing : TestBroker {
        using TestBroker::error;
        using TestBroker::TestBroker;
        void error(const std::string&) override { throw std::runtime_error("boom"); }
    };
    broker.reset();
    CInteractiveBrokersBase::Settings s;
    s.logFileName = (dir / "Tervalo.log").string();
    auto throwing = std::make_unique<Throwing>(s);
    throwing->error(1, 200, "No security definition");
    throwing.reset();
    EXPECT_NE(LogText().find("\tUnhandle Exception\tCInteractiveBrokersBase::error(const int id, "
                             "const int errorCode, const CString errorMsg)\n"),
              std::string::npos)
        << LogText();
}

TEST_F(BrokerModel, ConnectionClosedStopsTheTimersAndClearsTheLink) {
    broker->twsConnected = true;
    broker->connectionClosed();
    EXPECT_FALSE(broker->twsConnected);
    EXPECT_EQ(broker->timersStopped, 1);
}
