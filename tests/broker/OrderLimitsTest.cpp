// The caps on the account model driven directly: which working orders a position cap and an
// order size cap cancel, what each says, and that an order which only reduces a position is
// never cancelled.

#include "TestBroker.h"
#include "broker/ClosingOnly.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace broker;

namespace {

const tws::Contract kAapl = Stock("AAPL", 265598);

struct Order {
    int id;
    int client;
    long long perm;
    const char* action;
    double quantity;
    double filled = 0;
    double limit = 100;
    const char* ref = "";
};

class OrderLimitsTest : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("tervalo-order-limits-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A link as client `clientId` supervising DU1 (in USD), which holds `aapl` AAPL at 200.
    std::unique_ptr<TestBroker> Broker(int clientId, double aapl,
                                       const std::vector<Order>& orders) const {
        CInteractiveBrokersBase::Settings s;
        s.clientId = clientId;
        s.logFileName = (dir / "Tervalo.log").string();
        auto b = std::make_unique<TestBroker>(s);
        b->selectedAccount = "DU1";
        b->updateAccountValue("NetLiquidation", "100000", "USD", "DU1");
        if (aapl != 0) b->updatePortfolio(kAapl, aapl, 200, aapl * 200, 190, 0, 0, "DU1");
        for (const Order& o : orders) {
            tws::Order order;
            order.orderId = o.id;
            order.clientId = o.client;
            order.permId = o.perm;
            order.action = o.action;
            order.totalQuantity = o.quantity;
            order.orderType = "LMT";
            order.lmtPrice = o.limit;
            order.account = "DU1";
            order.orderRef = o.ref;
            tws::OrderState state;
            state.status = "Submitted";
            b->openOrder(o.id, kAapl, order, state);
            if (o.filled > 0)
                b->orderStatus(o.id, "Submitted", o.filled, o.quantity - o.filled, 0, o.perm, 0, 0,
                               o.client, "", 0);
        }
        return b;
    }
};

std::vector<std::string> Said(const TestBroker& b) {
    std::vector<std::string> out;
    for (const auto& e : b.journal)
        out.push_back(e.operation + " | " + e.status);
    return out;
}

} // namespace

// The buys may together take the position up to the cap and the sells down to minus the cap,
// each side netted on its own, oldest first; an order that would take it past is cancelled,
// newest first, with the position it would make.
TEST_F(OrderLimitsTest, APositionCapCancelsWhatWouldTakeAPositionPastIt) {
    const std::string cancelled = "Position Cap | Order cancelled by the position cap: ";
    struct Case {
        const char* name;
        int us;
        double aapl;
        std::vector<Order> orders;
        std::vector<std::string> said;
    } cases[] = {
        {"a buy past the cap",
         0,
         200,
         {{12, 3, 5001, "BUY", 300}},
         {cancelled + "BUY 300 AAPL (order 12, client 3, DU1) would make 500 (cap 400)"}},
        {"a buy to the cap", 0, 200, {{12, 3, 5001, "BUY", 200}}, {}},
        {"two buys that fit alone but not together",
         0,
         200,
         {{12, 3, 5001, "BUY", 150}, {13, 3, 5002, "BUY", 100}},
         {cancelled + "BUY 100 AAPL (order 13, client 3, DU1) would make 450 (cap 400)"}},
        {"two buys of a contract not held",
         0,
         0,
         {{12, 3, 5001, "BUY", 300}, {13, 3, 5002, "BUY", 300}},
         {cancelled + "BUY 300 AAPL (order 13, client 3, DU1) would make 600 (cap 400)"}},
        {"a sell past minus the cap, from flat",
         0,
         0,
         {{12, 3, 5001, "SELL", 401}},
         {cancelled + "SELL 401 AAPL (order 12, client 3, DU1) would make -401 (cap 400)"}},
        // Reducing is never refused; flipping past the cap on the other side is.
        {"a sell that reduces and flips within the cap", 0, 200, {{12, 3, 5001, "SELL", 600}}, {}},
        {"a sell that reduces then flips past the cap",
         0,
         200,
         {{12, 3, 5001, "SELL", 700}},
         {cancelled + "SELL 700 AAPL (order 12, client 3, DU1) would make -500 (cap 400)"}},
        {"a sell that reduces a position past its cap", 0, 500, {{12, 3, 5001, "SELL", 100}}, {}},
        {"any buy while past the cap",
         0,
         500,
         {{12, 3, 5001, "BUY", 1}},
         {cancelled + "BUY 1 AAPL (order 12, client 3, DU1) would make 501 (cap 400)"}},
        // Partly filled: the fills are in the position, the rest of the order counts.
        {"the rest of a partly filled buy",
         0,
         300,
         {{12, 3, 5001, "BUY", 300, 100}},
         {cancelled + "BUY 200 AAPL (order 12, client 3, DU1) would make 500 (cap 400)"}},
        {"the rest of a partly filled buy within the cap",
         0,
         300,
         {{12, 3, 5001, "BUY", 200, 100}},
         {}},
        {"another client's, as client 5",
         5,
         200,
         {{12, 3, 5001, "BUY", 300}},
         {"Position Cap | Order left by the position cap: BUY 300 AAPL (order 12, client 3, DU1) "
          "would make 500 (cap 400): only client id 0 can cancel it"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = Broker(c.us, c.aapl, c.orders);
        OrderLimits limits;
        limits.positionCaps = {{"any", 1000}, {"aapl", 400}};
        b->EnforceOrderLimits(limits);
        b->EnforceOrderLimits(limits);
        EXPECT_EQ(Said(*b), c.said);
    }
}

// An order that opens or adds is judged by its own size: its quantity, or its value at the
// last price of the contract held (else at its own limit price). One that only reduces a
// position is left, however large.
TEST_F(OrderLimitsTest, AnOrderSizeCapCancelsALargeOrderThatOpens) {
    const std::string cancelled = "Order Size Cap | Order cancelled by the order size cap: ";
    struct Case {
        const char* name;
        double aapl;
        double quantityCap, valueCap;
        Order order;
        std::string said;
    } cases[] = {
        {"more shares than the cap",
         100,
         200,
         0,
         {12, 3, 5001, "BUY", 300},
         cancelled + "BUY 300 AAPL (order 12, client 3, DU1) is for 300 (cap 200)"},
        {"as many shares as the cap", 100, 300, 0, {12, 3, 5001, "BUY", 300}, ""},
        {"worth more than the cap at the last price",
         100,
         0,
         50000,
         {12, 3, 5001, "BUY", 300},
         cancelled +
             "BUY 300 AAPL (order 12, client 3, DU1) is worth 60000.00 USD (cap 50000.00 USD)"},
        {"worth less at the last price than at its limit",
         100,
         0,
         50000,
         {12, 3, 5001, "BUY", 200, 0, 900},
         ""},
        {"no position: at its limit price",
         0,
         0,
         50000,
         {12, 3, 5001, "SELL", 200, 0, 300},
         cancelled +
             "SELL 200 AAPL (order 12, client 3, DU1) is worth 60000.00 USD (cap 50000.00 USD)"},
        {"a large sell that only reduces", 1000, 200, 1000, {12, 3, 5001, "SELL", 1000}, ""},
        {"a sell that flips",
         100,
         150,
         0,
         {12, 3, 5001, "SELL", 300},
         cancelled + "SELL 300 AAPL (order 12, client 3, DU1) is for 300 (cap 150)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = Broker(0, c.aapl, {c.order});
        OrderLimits limits;
        limits.orderQuantityCap = c.quantityCap;
        limits.orderValueCap = c.valueCap;
        b->EnforceOrderLimits(limits);
        b->EnforceOrderLimits(limits);
        EXPECT_EQ(Said(*b),
                  c.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.said});
    }
}

// While a lock holds, closing only speaks for itself: the caps add nothing.
TEST_F(OrderLimitsTest, ClosingOnlyWinsOverTheCaps) {
    auto b = Broker(0, 200, {{12, 3, 5001, "BUY", 300}});
    OrderLimits limits;
    limits.closingOnly = true;
    limits.positionCaps = {{"any", 400}};
    limits.orderQuantityCap = 10;
    b->EnforceOrderLimits(limits);
    EXPECT_EQ(Said(*b),
              (std::vector<std::string>{"Closing Only | Opening order cancelled while "
                                        "locked: BUY 300 AAPL (order 12, client 3, DU1)"}));
}

// A position past its cap goes back to it with one market order for the excess; one TWS
// refuses (here the link is down) is not sent again until the position moves.
TEST_F(OrderLimitsTest, AnOrderToBringAPositionBackThatTwsRefusesIsNotRepeated) {
    auto b = Broker(0, 500, {});
    {
        std::lock_guard lock(b->positionsLock);
        b->positions.front().contract.exchange = "SMART";
    }
    b->nextOrderId = 40;
    OrderLimits limits;
    limits.positionCaps = {{"AAPL", 400}};
    limits.reduceToCap = true;
    b->EnforceOrderLimits(limits);
    b->EnforceOrderLimits(limits);
    EXPECT_EQ(Said(*b), (std::vector<std::string>{
                            "Position Cap | Position brought back to the cap: SELL 100 AAPL "
                            "(order 40), 500 held (cap 400)",
                            "Position Cap | TWS refused the order 40 that was to bring a position "
                            "back to its cap: 504 Not connected"}));
    EXPECT_EQ(b->nextOrderId, 41);
    b->updatePortfolio(kAapl, 450, 200, 90000, 190, 0, 0, "DU1");
    b->EnforceOrderLimits(limits);
    EXPECT_EQ(b->nextOrderId, 42);
    // Without the option nothing is sent.
    auto quiet = Broker(0, 500, {});
    limits.reduceToCap = false;
    quiet->EnforceOrderLimits(limits);
    EXPECT_TRUE(Said(*quiet).empty());
}
