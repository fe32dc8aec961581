/*
 * Checks how a position is repriced, how an account is summed up, and how numbers are read and
 * written as text. Positions built by Held go either straight to RevaluePosition or, through
 * HoldAccount, into an AccountModel from which ComputeAccountSummary derives the lines, the total
 * and the equity. Expected figures are written out by hand, so a change of sign, multiplier or
 * rounding shows as a wrong number or string. The summary tests build their own model and mutex,
 * so no state passes between tests.
 */
#include "broker/AccountSummary.h"
#include "broker/NumberText.h"
#include "broker/PositionValuation.h"
#include "tests/support/HeldAccount.h"

#include <gtest/gtest.h>

using namespace broker;

namespace {

// The price, value and P/L of 1, 2 and 3 are markers that fit no real valuation of these
// positions. A test can tell from them whether a position was revalued or left alone, so changing
// them means changing the checks that look for them.
OpenPosition Held(double quantity, double averageCost, const char* multiplier = "") {
    OpenPosition p;
    p.contract.symbol = "XYZ";
    p.contract.secType = "STK";
    p.contract.multiplier = multiplier;
    p.position = quantity;
    p.averageCost = averageCost;
    p.marketPrice = 1;
    p.marketValue = 2;
    p.unrealizedPNL = 3;
    p.accountName = "DU1";
    return p;
}

// Works for position rows and order rows alike, as it needs nothing of Row but a line member.
// Comparing whole vectors checks the order and the number of rows too.
template <class Row>
std::vector<std::string> Lines(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows)
        out.push_back(r.line);
    return out;
}

} // namespace

// Each row sets the four quotes and names the one result the method may give. Value is quantity ×
// price × multiplier, and P/L is that value less quantity × average cost, the average cost already
// holding the multiplier. So 2 at 5100 with multiplier 50 is worth 510000, and less 2 × 5000 that
// leaves 500000. A short keeps its sign: -100 at 13 is -1300, and less -1000 that is -300.
TEST(Valuation, EachPriceMethodTakesItsPriceOrLeavesThePositionAlone) {
    struct Case {
        const char* name;
        int method;
        double quantity;
        double averageCost;
        const char* multiplier;
        double bid, ask, last, close;
        bool revalued;
        double price, value, pnl;
    } cases[] = {
        {"mid", PRICE_MID, 100, 10, "", 11, 13, 0, 0, true, 12, 1200, 200},
        {"mid without ask", PRICE_MID, 100, 10, "", 11, 0, 12, 12, false, 0, 0, 0},
        {"mid without bid", PRICE_MID, 100, 10, "", 0, 13, 12, 12, false, 0, 0, 0},
        {"unknown method is mid", 7, 100, 10, "", 11, 13, 0, 0, true, 12, 1200, 200},
        {"negative method is mid", -1, 100, 10, "", 11, 13, 0, 0, true, 12, 1200, 200},
        {"last", PRICE_LAST, 100, 10, "", 1, 1, 9, 1, true, 9, 900, -100},
        {"last missing", PRICE_LAST, 100, 10, "", 1, 1, 0, 1, false, 0, 0, 0},
        {"close", PRICE_CLOSE, 100, 10, "", 1, 1, 1, 8, true, 8, 800, -200},
        {"close missing", PRICE_CLOSE, 100, 10, "", 1, 1, 1, 0, false, 0, 0, 0},
        {"bid for a long", PRICE_BID_ASK_SIDE, 100, 10, "", 11, 13, 0, 0, true, 11, 1100, 100},
        {"ask for a short", PRICE_BID_ASK_SIDE, -100, 10, "", 11, 13, 0, 0, true, 13, -1300, -300},
        // A side at 0 is no price: valuing the long at 0 would collapse the equity.
        {"long with zero bid keeps its value", PRICE_BID_ASK_SIDE, 100, 10, "", 0, 13, 0, 0, false,
         0, 0, 0},
        {"short with zero ask keeps its value", PRICE_BID_ASK_SIDE, -100, 10, "", 11, 0, 0, 0,
         false, 0, 0, 0},
        {"fractional", PRICE_LAST, 10.5, 10, "", 0, 0, 12, 0, true, 12, 126, 21},
        {"a fraction of a share", PRICE_LAST, 0.4, 100, "", 0, 0, 110, 0, true, 110, 44, 4},
        {"multiplier", PRICE_LAST, 2, 5000, "50", 0, 0, 5100, 0, true, 5100, 510000, 500000},
        // CME's micro bitcoin: 0.1 bitcoin a contract, averaged at 59000 × 0.1.
        {"decimal multiplier", PRICE_LAST, 2, 5900, "0.1", 0, 0, 60000, 0, true, 60000, 12000, 200},
        {"multiplier not a number is 1", PRICE_LAST, 2, 10, "x", 0, 0, 11, 0, true, 11, 22, 2},
        {"empty multiplier is 1", PRICE_LAST, 2, 10, "", 0, 0, 11, 0, true, 11, 22, 2},
        {"zero multiplier is 1", PRICE_LAST, 2, 10, "0", 0, 0, 11, 0, true, 11, 22, 2},
        {"negative multiplier is 1", PRICE_LAST, 2, 10, "-5", 0, 0, 11, 0, true, 11, 22, 2},
        {"no average cost", PRICE_LAST, 100, 0, "", 0, 0, 11, 0, false, 0, 0, 0},
        {"flat", PRICE_LAST, 0, 10, "", 0, 0, 11, 0, false, 0, 0, 0},
    };
    // Every row gets a new position, so a value left by one case cannot make the next one pass.
    for (const auto& c : cases) {
        OpenPosition p = Held(c.quantity, c.averageCost, c.multiplier);
        p.bid = c.bid;
        p.ask = c.ask;
        p.last = c.last;
        p.close = c.close;
        // The return value and the fields are checked apart: a refusal has to return false and
        // also leave the position as it was.
        EXPECT_EQ(RevaluePosition(p, c.method), c.revalued) << c.name;
        if (c.revalued) {
            EXPECT_DOUBLE_EQ(p.marketPrice, c.price) << c.name;
            EXPECT_DOUBLE_EQ(p.marketValue, c.value) << c.name;
            EXPECT_DOUBLE_EQ(p.unrealizedPNL, c.pnl) << c.name;
        } else {
            // These are the markers from Held; a partly written position would fail here even
            // though the call returned false.
            EXPECT_EQ(p.marketPrice, 1) << c.name;
            EXPECT_EQ(p.marketValue, 2) << c.name;
            EXPECT_EQ(p.unrealizedPNL, 3) << c.name;
        }
    }
}

TEST(Summary, EquityIsCashPlusPositionsWithFuturesAtTheirOpenPnL) {
    std::recursive_mutex ol;
    std::list<OpenPosition> positions;
    OpenPosition stock = Held(100, 10);
    stock.marketValue = 1234.5;
    stock.unrealizedPNL = 234.5;
    OpenPosition future = Held(-2, 5000, "50");
    future.contract.symbol = "ES";
    future.contract.secType = "FUT";
    future.marketValue = -500000;
    future.unrealizedPNL = 150;
    // A position of 0 still carries the markers from Held, a value of 2 and a P/L of 3. Were it
    // not skipped, there would be a third line and the total would be 387.50 instead of 384.50.
    OpenPosition flat = Held(0, 10);
    positions = {stock, future, flat};
    std::list<OpenOrder> orders;
    OpenOrder market;
    market.orderId = 7;
    market.contract.symbol = "AAPL";
    market.order.action = "BUY";
    market.order.totalQuantity = 100;
    market.order.orderType = "MKT";
    // A market order has no limit price, and the unset marker is a huge double. The expected line
    // shows it as 0.00.
    market.order.lmtPrice = tws::UNSET_DOUBLE;
    OpenOrder limit = market;
    limit.orderId = 8;
    limit.order.action = "SELL";
    limit.order.orderType = "LMT";
    // 199.125 is exact in binary, so it lies halfway between two cents and goes to the even one,
    // 199.12.
    limit.order.lmtPrice = 199.125;
    orders = {market, limit};

    AccountModel model;
    HoldAccount(model, positions, 10000.25);
    const AccountSummary s = ComputeAccountSummary(model, orders, ol);
    EXPECT_EQ(
        Lines(s.positions),
        (std::vector<std::string>{"DU1: 100 XYZ Avg Cost:10.00 Mkt Value:1234.50 P/L:234.50",
                                  "DU1: -2 ES Avg Cost:5000.00 Mkt Value:-500000.00 P/L:150.00"}));
    // Exact comparison holds because 234.5 and 150 and their sum have exact binary forms.
    EXPECT_EQ(s.totalPnL, 384.5);
    EXPECT_EQ(s.totalLine, "Total Unrealized P/L:384.50");
    EXPECT_EQ(Lines(s.orders), (std::vector<std::string>{"BUY 100 'AAPL' MKT @ 0.00 (id = 7)",
                                                         "SELL 100 'AAPL' LMT @ 199.12 (id = 8)"}));
    EXPECT_EQ(s.equity, 10000.25 + 1234.5 + 150.0);
}

// With nothing held the total line is still written, as 0.00, and the equity is the cash alone.
TEST(Summary, NoPositionsLeaveTheCash) {
    std::recursive_mutex ol;
    AccountModel model;
    HoldAccount(model, {}, 2500.75);
    const AccountSummary s = ComputeAccountSummary(model, {}, ol);
    EXPECT_TRUE(s.positions.empty());
    EXPECT_EQ(s.totalPnL, 0);
    EXPECT_EQ(s.totalLine, "Total Unrealized P/L:0.00");
    EXPECT_EQ(s.equity, 2500.75);
}

TEST(Summary, EquityKeepsEveryCent) {
    // Single precision would give 1234567.88 and move a 20 million account in steps of 2.
    struct Case {
        double cash, value, equity;
        const char* text;
    } cases[] = {
        {1234567.89, 0, 1234567.89, "1234567.89"},
        {20000000.01, 0.01, 20000000.02, "20000000.02"},
        {19999999.99, 16777217.00, 36777216.99, "36777216.99"},
        {0.01, 0.02, 0.03, "0.03"},
        {987654321.05, -0.04, 987654321.01, "987654321.01"},
    };
    for (const auto& c : cases) {
        std::recursive_mutex ol;
        // One share of a stock, so the value set on the next line enters the equity whole.
        OpenPosition p = Held(1, 1);
        p.marketValue = c.value;
        AccountModel model;
        HoldAccount(model, {p}, c.cash);
        const AccountSummary s = ComputeAccountSummary(model, {}, ol);
        // Sums such as 0.01 + 0.02 are not exact in binary, hence the tolerance, which is far
        // below a cent. The text must then match to the cent.
        EXPECT_NEAR(s.equity, c.equity, 1e-6) << c.text;
        EXPECT_EQ(Money(s.equity), c.text);
        // Equality without a tolerance: both ways of getting the equity must give the same double,
        // or two readers of one account could disagree.
        EXPECT_EQ(ComputeEquity(model), s.equity) << c.text;
    }
}

// Reading skips leading blanks, stops at the first character that does not fit, and gives 0 when
// no number was found. The decimal sign is a point whatever the user's locale.
TEST(NumberText, ReadsAndWritesLikeTheCLibraryInTheCLocale) {
    EXPECT_EQ(AtoiC("  42abc"), 42);
    EXPECT_EQ(AtoiC("-7"), -7);
    EXPECT_EQ(AtoiC("abc"), 0);
    EXPECT_EQ(AtoiC(""), 0);
    // Too large for an int, so the result stops at the greatest int instead of wrapping.
    EXPECT_EQ(AtoiC("99999999999"), 2147483647);
    EXPECT_DOUBLE_EQ(AtofC(" 100000.50"), 100000.5);
    EXPECT_DOUBLE_EQ(AtofC("-12.5xyz"), -12.5);
    EXPECT_DOUBLE_EQ(AtofC("1e3"), 1000);
    EXPECT_EQ(AtofC("true"), 0);
    EXPECT_EQ(AtofC(""), 0);
    EXPECT_EQ(Money(1234.5), "1234.50");
    // Another exact tie: -0.125 lies halfway between -0.12 and -0.13 and goes to the even digit.
    EXPECT_EQ(Money(-0.125), "-0.12");
    EXPECT_EQ(Money(0), "0.00");
}
