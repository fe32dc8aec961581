// Closing only while a lock holds, on the account model driven directly: which working orders
// open a position, which of them this client may cancel, and that each is cancelled and told
// of once.

#include "TestBroker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace broker;

namespace {

const tws::Contract kAapl = Stock("AAPL", 265598);
const tws::Contract kMsft = Stock("MSFT", 272093);

class ClosingOnly : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("tervalo-closing-only-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A link as client `clientId` supervising DU1, which holds `aapl` AAPL and 100 MSFT.
    std::unique_ptr<TestBroker> Broker(int clientId, double aapl) const {
        CInteractiveBrokersBase::Settings s;
        s.clientId = clientId;
        s.logFileName = (dir / "Tervalo.log").string();
        auto b = std::make_unique<TestBroker>(s);
        b->selectedAccount = "DU1";
        if (aapl != 0) b->updatePortfolio(kAapl, aapl, 200, aapl * 200, 190, 0, 0, "DU1");
        b->updatePortfolio(kMsft, 100, 400, 40000, 390, 0, 0, "DU1");
        return b;
    }

    static void Deliver(TestBroker& b, int orderId, int clientId, long long permId,
                        const char* action, double quantity, const char* status = "Submitted",
                        const char* account = "DU1", const char* ref = "") {
        tws::Order o;
        o.orderId = orderId;
        o.clientId = clientId;
        o.permId = permId;
        o.action = action;
        o.totalQuantity = quantity;
        o.orderType = "LMT";
        o.lmtPrice = 100;
        o.account = account;
        o.orderRef = ref;
        tws::OrderState state;
        state.status = status;
        b.openOrder(orderId, kAapl, o, state);
    }

    static std::vector<std::string> ClosingOnlyLines(const TestBroker& b) {
        std::vector<std::string> out;
        for (const std::string& line : b.JournalLines())
            if (line.rfind("Closing Only | ", 0) == 0) out.push_back(line);
        return out;
    }
};

} // namespace

TEST_F(ClosingOnly, AnOrderThatOpensIsCancelledOrSaidToBeLeftAndOneThatReducesIsLeftAlone) {
    const std::string cancelled = "Closing Only | Opening order cancelled while locked: ";
    const std::string left = "Closing Only | Opening order left while locked: ";
    struct Case {
        const char* name;
        int us;      // our client id
        double aapl; // the AAPL position in DU1
        const char* action;
        double quantity;
        double filled;
        int client; // the order's client and id
        int orderId;
        const char* status;
        const char* account;
        const char* ref;
        std::string said; // "" when nothing is
    } cases[] = {
        {"buy while long", 0, 100, "BUY", 100, 0, 3, 12, "Submitted", "DU1", "",
         cancelled + "BUY 100 AAPL (order 12, client 3, DU1) | notice"},
        {"buy while flat, MSFT held", 0, 0, "BUY", 100, 0, 3, 12, "PreSubmitted", "DU1", "",
         cancelled + "BUY 100 AAPL (order 12, client 3, DU1) | notice"},
        {"sell while flat", 0, 0, "SELL", 10, 0, 3, 12, "Submitted", "DU1", "",
         cancelled + "SELL 10 AAPL (order 12, client 3, DU1) | notice"},
        {"short sale while short", 0, -50, "SSHORT", 10, 0, 3, 12, "Submitted", "DU1", "",
         cancelled + "SSHORT 10 AAPL (order 12, client 3, DU1) | notice"},
        {"sell that reduces a long", 0, 100, "SELL", 60, 0, 3, 12, "Submitted", "DU1", "", ""},
        {"sell of the whole long", 0, 100, "SELL", 100, 0, 3, 12, "Submitted", "DU1", "", ""},
        {"buy that covers a short", 0, -100, "BUY", 100, 0, 3, 12, "Submitted", "DU1", "", ""},
        {"sell that flips a long", 0, 100, "SELL", 150, 0, 3, 12, "Submitted", "DU1", "",
         cancelled + "SELL 150 AAPL (order 12, client 3, DU1) | notice"},
        {"buy that flips a short", 0, -0.4, "BUY", 1, 0, 3, 12, "Submitted", "DU1", "",
         cancelled + "BUY 1 AAPL (order 12, client 3, DU1) | notice"},
        // Partly filled: what is left counts, against the position the fills left.
        {"rest of a sell that closes", 0, 40, "SELL", 100, 60, 3, 12, "Submitted", "DU1", "", ""},
        {"rest of a sell that flips", 0, 40, "SELL", 150, 60, 3, 12, "Submitted", "DU1", "",
         cancelled + "SELL 90 AAPL (order 12, client 3, DU1) | notice"},
        {"our closing order", 0, 0, "BUY", 100, 0, 0, 12, "Submitted", "DU1", "Tervalo close", ""},
        {"another supervisor's closing order", 0, 100, "SELL", 200, 0, 7, 12, "Submitted", "DU1",
         "Tervalo close", ""},
        {"being cancelled", 0, 100, "BUY", 100, 0, 3, 12, "PendingCancel", "DU1", "", ""},
        {"another account's", 0, 100, "BUY", 100, 0, 3, 12, "Submitted", "DU2", "", ""},
        {"another client's, as client 5", 5, 100, "BUY", 100, 0, 3, 12, "Submitted", "DU1", "",
         left + "BUY 100 AAPL (order 12, client 3, DU1): only client id 0 can cancel it | notice"},
        {"its own, as client 5", 5, 100, "BUY", 100, 0, 5, 12, "Submitted", "DU1", "",
         cancelled + "BUY 100 AAPL (order 12, client 5, DU1) | notice"},
        {"entered in TWS, as client 5", 5, 0, "BUY", 100, 0, 0, 0, "Submitted", "DU1", "",
         left + "BUY 100 AAPL (entered in TWS, DU1): only client id 0 can cancel it | notice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = Broker(c.us, c.aapl);
        Deliver(*b, c.orderId, c.client, 5001, c.action, c.quantity, c.status, c.account, c.ref);
        if (c.filled > 0)
            b->orderStatus(c.orderId, c.status, c.filled, c.quantity - c.filled, 0, 5001, 0, 0,
                           c.client, "", 0);
        const std::size_t reports = b->reports.size();
        b->CancelOpeningOrders();
        b->CancelOpeningOrders();
        const std::vector<std::string> said = ClosingOnlyLines(*b);
        EXPECT_EQ(said,
                  c.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.said});
        // One cancel went out (to a link that is down, which reports it) when one is said.
        EXPECT_EQ(b->reports.size() - reports, c.said.rfind(cancelled, 0) == 0 ? 1u : 0u);
    }
}

// A cancel TWS refuses leaves the order working: said once, and not sent again.
TEST_F(ClosingOnly, ACancelTwsRefusesIsSaidOnceAndNotSentAgain) {
    auto b = Broker(0, 0);
    Deliver(*b, 12, 3, 5001, "BUY", 100);
    b->CancelOpeningOrders();
    const std::size_t reports = b->reports.size();
    b->error(12, 10148,
             "OrderId 12 that needs to be cancelled cannot be cancelled, state: Filled.");
    b->error(12, 10148,
             "OrderId 12 that needs to be cancelled cannot be cancelled, state: Filled.");
    b->CancelOpeningOrders();
    EXPECT_EQ(
        ClosingOnlyLines(*b),
        (std::vector<std::string>{
            "Closing Only | Opening order cancelled while locked: BUY 100 AAPL (order 12, "
            "client 3, DU1) | notice",
            "Closing Only | Opening order left while locked: BUY 100 AAPL (order 12, client "
            "3, DU1): TWS did not cancel it (10148 OrderId 12 that needs to be cancelled cannot "
            "be cancelled, state: Filled.) | notice"}));
    // The two errors were reported; no second cancel was tried.
    EXPECT_EQ(b->reports.size(), reports + 2);
}

// As client 0, an order entered in TWS without an id is bound first: it is said to be left only
// when the list that binds it has come without an id for it, and cancelled once it has one.
TEST_F(ClosingOnly, AnOrderEnteredInTwsIsBoundBeforeItIsSaidToBeLeft) {
    auto b = Broker(0, 0);
    Deliver(*b, 0, 0, 5001, "BUY", 100);
    b->CancelOpeningOrders();
    b->CancelOpeningOrders();
    EXPECT_TRUE(ClosingOnlyLines(*b).empty());
    b->openOrderEnd(); // the binding list, without an id for it
    b->CancelOpeningOrders();
    b->CancelOpeningOrders();
    Deliver(*b, -1, 0, 5001, "BUY", 100); // bound after all
    b->CancelOpeningOrders();
    EXPECT_EQ(
        ClosingOnlyLines(*b),
        (std::vector<std::string>{
            "Closing Only | Opening order left while locked: BUY 100 AAPL (entered in TWS, DU1): "
            "TWS gave no order id to cancel it by | notice",
            "Closing Only | Opening order cancelled while locked: BUY 100 AAPL (order -1, "
            "client 0, DU1) | notice"}));
}

// Every working order of a contract may fill whatever the others do: together they may take
// the position to flat and no further. Tervalo's closing orders take their share first, then
// the others oldest first (by permanent id); the rest are cancelled, newest first, in one pass.
TEST_F(ClosingOnly, WorkingOrdersTogetherTakeAPositionNoFurtherThanFlat) {
    const std::string cancelled = "Closing Only | Opening order cancelled while locked: ";
    struct Order {
        int id;
        int client;
        long long perm;
        const char* action;
        double quantity;
        double filled = 0;
        const char* status = "Submitted";
        const char* account = "DU1";
        const char* ref = "";
    };
    const char* close = "Tervalo close";
    struct Case {
        const char* name;
        int us;
        double aapl;
        std::vector<Order> orders;
        std::vector<std::string> said; // in the order said
    } cases[] = {
        {"two sells beside the closing order",
         0,
         200,
         {{1, 0, 5001, "SELL", 200, 0, "Submitted", "DU1", close},
          {12, 3, 5002, "SELL", 200},
          {13, 3, 5003, "SELL", 150}},
         {cancelled + "SELL 150 AAPL (order 13, client 3, DU1) | notice",
          cancelled + "SELL 200 AAPL (order 12, client 3, DU1) | notice"}},
        {"the closing order newer than the sell",
         0,
         200,
         {{12, 3, 5001, "SELL", 100}, {1, 0, 5002, "SELL", 200, 0, "Submitted", "DU1", close}},
         {cancelled + "SELL 100 AAPL (order 12, client 3, DU1) | notice"}},
        {"sells within the long",
         0,
         200,
         {{12, 3, 5001, "SELL", 120}, {13, 3, 5002, "SELL", 80}},
         {}},
        {"the sell that takes it past flat, not a later one that fits",
         0,
         200,
         {{12, 3, 5001, "SELL", 150}, {13, 3, 5002, "SELL", 100}, {14, 3, 5003, "SELL", 30}},
         {cancelled + "SELL 100 AAPL (order 13, client 3, DU1) | notice"}},
        {"buys against a short",
         0,
         -200,
         {{13, 3, 5002, "BUY", 120}, {12, 3, 5001, "BUY", 120}},
         {cancelled + "BUY 120 AAPL (order 13, client 3, DU1) | notice"}},
        {"a buy beside sells within the long",
         0,
         200,
         {{12, 3, 5001, "SELL", 150}, {13, 3, 5002, "BUY", 10}},
         {cancelled + "BUY 10 AAPL (order 13, client 3, DU1) | notice"}},
        // What has filled is in the position already: the rest of each order counts.
        {"partly filled sells within what is left",
         0,
         100,
         {{12, 3, 5001, "SELL", 150, 100}, {13, 3, 5002, "SELL", 50}},
         {}},
        {"the rest of a partly filled closing order",
         0,
         120,
         {{1, 0, 5001, "SELL", 200, 80, "Submitted", "DU1", close}, {12, 3, 5002, "SELL", 10}},
         {cancelled + "SELL 10 AAPL (order 12, client 3, DU1) | notice"}},
        {"another supervisor's closing order",
         0,
         200,
         {{1, 7, 5001, "SELL", 200, 0, "Submitted", "DU1", close}, {12, 3, 5002, "SELL", 1}},
         {cancelled + "SELL 1 AAPL (order 12, client 3, DU1) | notice"}},
        {"another account's sell",
         0,
         200,
         {{12, 3, 5001, "SELL", 150, 0, "Submitted", "DU2"}, {13, 3, 5002, "SELL", 100}},
         {}},
        {"a sell being cancelled",
         0,
         200,
         {{12, 3, 5001, "SELL", 150, 0, "PendingCancel"}, {13, 3, 5002, "SELL", 100}},
         {}},
        // Another client's order works on: it takes its share, and this client's own goes.
        {"another client's sell, as client 5",
         5,
         200,
         {{1, 5, 5001, "SELL", 180, 0, "Submitted", "DU1", close},
          {12, 3, 5002, "SELL", 50},
          {13, 5, 5003, "SELL", 10}},
         {cancelled + "SELL 10 AAPL (order 13, client 5, DU1) | notice",
          "Closing Only | Opening order left while locked: SELL 50 AAPL (order 12, client 3, DU1): "
          "only client id 0 can cancel it | notice"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = Broker(c.us, c.aapl);
        for (const Order& o : c.orders) {
            Deliver(*b, o.id, o.client, o.perm, o.action, o.quantity, o.status, o.account, o.ref);
            if (o.filled > 0)
                b->orderStatus(o.id, o.status, o.filled, o.quantity - o.filled, 0, o.perm, 0, 0,
                               o.client, "", 0);
        }
        const std::size_t reports = b->reports.size();
        b->CancelOpeningOrders();
        b->CancelOpeningOrders();
        EXPECT_EQ(ClosingOnlyLines(*b), c.said);
        std::size_t cancels = 0;
        for (const std::string& line : c.said)
            cancels += line.rfind(cancelled, 0) == 0;
        EXPECT_EQ(b->reports.size() - reports, cancels);
    }
}
