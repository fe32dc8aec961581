// Closing orders: the template, the contract each position is closed with, and the book
// that keeps a repeated close from doubling an order still working.

#include "broker/ClosingOrderBook.h"
#include "tws/Messages.h"

#include <gtest/gtest.h>

using namespace broker;

namespace {

OpenPosition Held(const char* symbol, const char* secType, int quantity,
                  const char* account = "DU1") {
    OpenPosition p;
    p.contract.conId = 1000 + quantity;
    p.contract.symbol = symbol;
    p.contract.secType = secType;
    p.contract.currency = "USD";
    // As contract details route a stock: SMART, with its listing exchange.
    p.contract.exchange = "SMART";
    p.contract.primaryExchange = "NASDAQ";
    p.contract.localSymbol = std::string(symbol) + "1";
    p.position = quantity;
    p.accountName = account;
    return p;
}

struct Sent {
    int id;
    tws::Contract contract;
    tws::Order order;
};

struct Fixture {
    std::list<OpenPosition> positions;
    std::recursive_mutex lock;
    ClosingOrderBook book;
    std::vector<Sent> sent;
    int nextOrderId = 40;

    CloseAllResult last;

    // How many orders went out.
    int Close(const tws::Order& tmpl = MakeClosingOrderTemplate(false, "DU1", "")) {
        last = book.CloseAll(positions, lock, tmpl, nextOrderId,
                             [&](int id, const tws::Contract& c, const tws::Order& o) {
                                 sent.push_back({id, c, o});
                             });
        return last.sent;
    }
};

} // namespace

TEST(ClosingOrders, OneMarketOrderPerPositionWithConsecutiveIds) {
    Fixture f;
    f.positions = {Held("AAPL", "STK", 200), Held("TSLA", "STK", 0), Held("MSFT", "STK", -300)};
    EXPECT_EQ(f.Close(), 2);
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_EQ(f.sent[0].id, 40);
    EXPECT_EQ(f.sent[0].order.action, "SELL");
    EXPECT_EQ(f.sent[0].order.totalQuantity, 200);
    EXPECT_EQ(f.sent[1].id, 41);
    EXPECT_EQ(f.sent[1].order.action, "BUY");
    EXPECT_EQ(f.sent[1].order.totalQuantity, 300);
    EXPECT_EQ(f.nextOrderId, 42);
    for (const auto& s : f.sent) {
        EXPECT_EQ(s.order.orderType, "MKT");
        EXPECT_EQ(s.order.account, "DU1");
        EXPECT_FALSE(s.order.eTradeOnly);
        EXPECT_FALSE(s.order.firmQuoteOnly);
        EXPECT_TRUE(s.order.transmit);
    }
    // The held positions keep their contracts.
    EXPECT_EQ(f.positions.front().contract.localSymbol, "AAPL1");
}

// Fields 20, 21 and 25 of PLACE_ORDER (lmtPrice, auxPrice, openClose): empty for a market
// order from the official client (vector O-1), not the classic record's 0.0 and "O".
TEST(ClosingOrders, MarketOrderCarriesNoPricesAndNoOpenCloseFlag) {
    for (const bool fa : {false, true}) {
        SCOPED_TRACE(fa);
        tws::Order order = MakeClosingOrderTemplate(fa, "DF1", "DF1");
        order.action = "SELL";
        if (!AllocatesByPercent(order)) order.totalQuantity = 100;
        tws::out::PlaceOrder m;
        m.orderId = 7;
        m.contract = ClosingContract(Held("AAPL", "STK", 100).contract);
        m.order = order;
        const std::string frame = tws::encode(m);
        std::vector<std::string> fields;
        std::size_t start = 4;
        for (std::size_t k = start; k < frame.size(); ++k)
            if (frame[k] == '\0') {
                fields.push_back(frame.substr(start, k - start));
                start = k + 1;
            }
        ASSERT_EQ(fields.size(), 114u);
        EXPECT_EQ(fields[17], fa ? "" : "100"); // totalQuantity: none under the FA rule
        EXPECT_EQ(fields[18], "MKT");
        EXPECT_EQ(fields[19], "");
        EXPECT_EQ(fields[20], "");
        EXPECT_EQ(fields[24], "");
        EXPECT_EQ(fields[26], "Tervalo close"); // orderRef: every Tervalo knows it by this
        EXPECT_EQ(fields[52], "0");             // eTradeOnly
        EXPECT_EQ(fields[53], "0");             // firmQuoteOnly
    }
}

// SMART only where TWS lists it: futures and futures options go to their exchange.
TEST(ClosingOrders, RoutingFollowsTheValidExchangesOfTheDetails) {
    struct Case {
        const char* kind;
        const char* exchange; // of the details
        const char* validExchanges;
        const char* routed;
    } cases[] = {
        {"STK", "SMART", "SMART,AMEX,NYSE,ARCA,NASDAQ", "SMART"},
        {"STK", "NASDAQ", "SMART,AMEX,NYSE,ARCA,NASDAQ", "SMART"},
        {"FUT", "CME", "CME,QBALGO", "CME"},
        {"FUT", "QBALGO", "CME,QBALGO", "QBALGO"},
        {"FOP", "CME", "CME", "CME"},
        {"OPT", "CBOE", "SMART,AMEX,CBOE,ISE,PHLX", "SMART"},
        {"CASH", "IDEALPRO", "IDEALPRO", "IDEALPRO"},
        {"BOND", "SMART", "SMART,BONDDESK", "SMART"},
        {"FUT", "", "CME,QBALGO", "CME"}, // no exchange given: its first valid one
    };
    for (const auto& c : cases) {
        tws::ContractDetails d;
        d.summary.secType = c.kind;
        d.summary.exchange = c.exchange;
        d.validExchanges = c.validExchanges;
        EXPECT_EQ(RouteExchange(d), c.routed) << c.kind << " " << c.exchange;
    }
}

TEST(ClosingOrders, ClosingContractKeepsTheRoutingAndDropsALocalSymbolButAFutures) {
    struct Case {
        const char* secType;
        const char* exchange;
        const char* primaryExchange;
        const char* localSymbol;
    } cases[] = {
        {"STK", "SMART", "NASDAQ", ""},
        {"FUT", "CME", "", "ES1"},
        {"OPT", "SMART", "", ""},
        {"CASH", "IDEALPRO", "", ""},
    };
    for (const auto& c : cases) {
        OpenPosition p = Held("ES", c.secType, 1);
        p.contract.exchange = c.exchange;
        p.contract.primaryExchange = c.primaryExchange;
        const tws::Contract sent = ClosingContract(p.contract);
        EXPECT_EQ(sent.exchange, c.exchange) << c.secType;
        EXPECT_EQ(sent.primaryExchange, c.primaryExchange) << c.secType;
        EXPECT_EQ(sent.localSymbol, c.localSymbol) << c.secType;
        EXPECT_EQ(sent.conId, p.contract.conId) << c.secType;
    }
}

TEST(ClosingOrders, UnroutedPositionsAndAReadOnlyApiSendNothing) {
    Fixture f;
    f.positions = {Held("AAPL", "STK", 200), Held("MSFT", "STK", -300)};
    f.positions.back().contract.exchange.clear(); // its contract details are still to come
    EXPECT_EQ(f.Close(), 1);
    EXPECT_EQ(f.last.unrouted, 1);
    EXPECT_EQ(f.sent.back().contract.symbol, "AAPL");

    f.book.OnOrderError(40, 321);
    f.book.SetReadOnly(true);
    f.positions.back().contract.exchange = "SMART";
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(f.last.readOnly, 2);
    EXPECT_EQ(f.book.WorkingCount(), 0u);
    f.book.SetReadOnly(false);
    EXPECT_EQ(f.Close(), 2);
}

TEST(ClosingOrders, FAAllocationOnlyForTheMasterOfAnFALogin) {
    struct Case {
        bool faMode;
        const char* selected;
        const char* master;
        bool allocated;
    } cases[] = {
        {true, "DF1", "DF1", true},
        {true, "DU2", "DF1", false},
        {false, "DF1", "DF1", false},
        {true, "", "", true}, // equal, as the rule reads; the login code keeps this from happening
    };
    for (const auto& c : cases) {
        const tws::Order o = MakeClosingOrderTemplate(c.faMode, c.selected, c.master);
        EXPECT_EQ(o.faGroup, c.allocated ? "All" : "") << c.selected;
        EXPECT_EQ(o.faMethod, c.allocated ? "PctChange" : "") << c.selected;
        EXPECT_EQ(o.faPercentage, c.allocated ? "-100" : "") << c.selected;
        EXPECT_EQ(o.faProfile, "");
        EXPECT_EQ(o.account, c.selected);
        EXPECT_EQ(AllocatesByPercent(o), c.allocated);
        EXPECT_EQ(o.totalQuantity, c.allocated ? tws::UNSET_DECIMAL : 0) << c.selected;
    }
}

TEST(ClosingOrders, AWorkingCloseIsNotSentAgain) {
    Fixture f;
    f.positions = {Held("AAPL", "STK", 200), Held("MSFT", "STK", -300)};
    ASSERT_EQ(f.Close(), 2);
    // The guard fires again before any fill: nothing more goes out.
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(f.nextOrderId, 42);
    f.book.OnOrderStatus(40, "Submitted");
    f.book.OnOrderStatus(40, "PreSubmitted");
    EXPECT_EQ(f.Close(), 0);

    // AAPL's order ends without a full fill; what is still open is closed again.
    f.book.OnOrderStatus(40, "Cancelled");
    f.positions.front().position = 50;
    EXPECT_EQ(f.Close(), 1);
    EXPECT_EQ(f.sent.back().id, 42);
    EXPECT_EQ(f.sent.back().order.totalQuantity, 50);
    EXPECT_EQ(f.sent.back().contract.symbol, "AAPL");
}

TEST(ClosingOrders, OrdersEndByFinalStatusOrRejection) {
    struct Case {
        const char* what;
        std::function<void(ClosingOrderBook&)> report;
        bool ended;
    } cases[] = {
        {"Filled, then its update",
         [](auto& b) {
             b.OnOrderStatus(40, "Filled", 200);
             b.OnPositionUpdate("DU1", Held("AAPL", "STK", 200).contract, 0);
         },
         true},
        {"Filled, its update still to come", [](auto& b) { b.OnOrderStatus(40, "Filled", 200); },
         false},
        {"Cancelled", [](auto& b) { b.OnOrderStatus(40, "Cancelled"); }, true},
        {"ApiCancelled", [](auto& b) { b.OnOrderStatus(40, "ApiCancelled"); }, true},
        {"Inactive", [](auto& b) { b.OnOrderStatus(40, "Inactive"); }, true},
        {"Submitted", [](auto& b) { b.OnOrderStatus(40, "Submitted"); }, false},
        {"filled", [](auto& b) { b.OnOrderStatus(40, "filled"); }, false},
        {"another order", [](auto& b) { b.OnOrderStatus(99, "Filled"); }, false},
        {"rejected 201", [](auto& b) { b.OnOrderError(40, 201); }, true},
        {"rejected 10268", [](auto& b) { b.OnOrderError(40, 10268); }, true},
        {"warning 2109", [](auto& b) { b.OnOrderError(40, 2109); }, false},
        {"warning 399, waits for the session", [](auto& b) { b.OnOrderError(40, 399); }, false},
        {"held by the precautions (451)", [](auto& b) { b.OnOrderError(40, 451); }, true},
        {"no trading permission (460)", [](auto& b) { b.OnOrderError(40, 460); }, true},
        {"not sent, no link (504)", [](auto& b) { b.OnOrderError(40, 504); }, true},
        {"not sent, socket failed (579)", [](auto& b) { b.OnOrderError(40, 579); }, true},
        {"a market-data error on another id", [](auto& b) { b.OnOrderError(41, 354); }, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.positions = {Held("AAPL", "STK", 200)};
        ASSERT_EQ(f.Close(), 1);
        c.report(f.book);
        EXPECT_EQ(f.book.WorkingCount() + f.book.SettlingCount(), c.ended ? 0u : 1u) << c.what;
        EXPECT_EQ(f.Close(), c.ended ? 1 : 0) << c.what;
    }
}

// TWS may report a fill before the portfolio update that shows it, or after. Until the
// position list has caught up with the fill, closing again would send a second order for
// what is already closed, and the account would end up in the opposite position.
TEST(ClosingOrders, AFilledCloseWaitsForThePositionToShowTheFill) {
    const tws::Contract aapl = Held("AAPL", "STK", 200).contract;
    struct Case {
        const char* what;
        int held;                                      // the position closed by order 40
        std::function<void(ClosingOrderBook&)> report; // what TWS reports, in order
        int after;                                     // the position list afterwards
        int resent;                                    // quantity of the next close, 0 for none
    } cases[] = {
        {"filled, update not yet", 200, [](auto& b) { b.OnOrderStatus(40, "Filled", 200); }, 200,
         0},
        {"filled without a quantity, update not yet", 200,
         [](auto& b) { b.OnOrderStatus(40, "Filled"); }, 200, 0},
        {"a short, filled, update not yet", -300,
         [](auto& b) { b.OnOrderStatus(40, "Filled", 300); }, -300, 0},
        {"update first, then filled", 200,
         [&](auto& b) {
             b.OnPositionUpdate("DU1", aapl, 0);
             b.OnOrderStatus(40, "Filled", 200);
         },
         200, 200},
        {"filled, then the update", 200,
         [&](auto& b) {
             b.OnOrderStatus(40, "Filled", 200);
             b.OnPositionUpdate("DU1", aapl, 0);
         },
         200, 200},
        {"cancelled after a part, update not yet", 200,
         [](auto& b) { b.OnOrderStatus(40, "Cancelled", 60); }, 200, 0},
        {"cancelled after a part, then the update", 200,
         [&](auto& b) {
             b.OnOrderStatus(40, "Cancelled", 60);
             b.OnPositionUpdate("DU1", aapl, 140);
         },
         140, 140},
        {"a part's update, then cancelled", 200,
         [&](auto& b) {
             b.OnPositionUpdate("DU1", aapl, 140);
             b.OnOrderStatus(40, "Cancelled", 60);
         },
         140, 140},
        {"cancelled with nothing filled", 200, [](auto& b) { b.OnOrderStatus(40, "Cancelled", 0); },
         200, 200},
        {"another account's update", 200,
         [&](auto& b) {
             b.OnOrderStatus(40, "Filled", 200);
             b.OnPositionUpdate("DU2", aapl, 0);
         },
         200, 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.positions = {Held("AAPL", "STK", c.held)};
        ASSERT_EQ(f.Close(), 1) << c.what;
        c.report(f.book);
        // The list as the model holds it now; a later buy of the same quantity included.
        f.positions.front().position = c.after;
        EXPECT_EQ(f.Close(), c.resent != 0 ? 1 : 0) << c.what;
        if (c.resent != 0) {
            EXPECT_EQ(f.sent.back().order.totalQuantity, c.resent) << c.what;
        }
    }
}

TEST(ClosingOrders, TheSameContractInTwoAccountsClosesInEach) {
    Fixture f;
    f.positions = {Held("AAPL", "STK", 100, "DU1"), Held("AAPL", "STK", 100, "DU2")};
    EXPECT_EQ(f.Close(), 2);
    f.book.OnOrderStatus(40, "Filled");
    f.positions.pop_front();
    EXPECT_EQ(f.Close(), 0); // DU2's order still works
}

TEST(ClosingOrders, FractionalQuantitiesCloseExactly) {
    Fixture f;
    OpenPosition longs = Held("AAPL", "STK", 1);
    longs.position = 10.5;
    OpenPosition shorts = Held("MSFT", "STK", 2);
    shorts.position = -0.4;
    f.positions = {longs, shorts};
    ASSERT_EQ(f.Close(), 2);
    EXPECT_EQ(f.sent[0].order.action, "SELL");
    EXPECT_DOUBLE_EQ(f.sent[0].order.totalQuantity, 10.5);
    EXPECT_EQ(f.sent[1].order.action, "BUY");
    EXPECT_DOUBLE_EQ(f.sent[1].order.totalQuantity, 0.4);

    // A part of the long filled and shown: what is left is closed, to the fraction.
    f.book.OnOrderStatus(40, "Cancelled", 10);
    f.book.OnPositionUpdate("DU1", longs.contract, 0.5);
    f.positions.front().position = 0.5;
    ASSERT_EQ(f.Close(), 1);
    EXPECT_DOUBLE_EQ(f.sent.back().order.totalQuantity, 0.5);
}

// Positions differing only in a field that is not routing (a bond's maturity, say) are
// two positions, with or without a contract id from TWS.
TEST(ClosingOrders, TwoBondsDifferingByMaturityAreClosedEach) {
    for (const bool withConIds : {false, true}) {
        Fixture f;
        OpenPosition y2030 = Held("T", "BOND", 10);
        OpenPosition y2035 = Held("T", "BOND", 10);
        y2030.contract.expiry = "20300515";
        y2035.contract.expiry = "20350515";
        y2030.contract.conId = withConIds ? 501 : 0;
        y2035.contract.conId = withConIds ? 502 : 0;
        f.positions = {y2030, y2035};
        EXPECT_EQ(f.Close(), 2) << withConIds;
        EXPECT_EQ(f.Close(), 0) << withConIds; // each has its order working
        f.book.OnOrderStatus(40, "Cancelled");
        EXPECT_EQ(f.Close(), 1) << withConIds;
        EXPECT_EQ(f.sent.back().contract.expiry, "20300515") << withConIds;
    }
}
