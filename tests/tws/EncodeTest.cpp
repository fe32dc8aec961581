// What the client sends, checked against the encodings of the official client at server
// version 178.

#include "../support/Display.h"
#include "tws/Messages.h"

#include <gtest/gtest.h>

using namespace tws;
using testing_support::displayOf;
using testing_support::fieldsOf;

namespace {

// Shows a frame's payload with bars for NULs. The frame must hold at least its 4-byte prefix, or
// substr throws.
std::string display(const std::string& frame) {
    return displayOf(frame.substr(4));
}

// A stock named by symbol, with no contract id. The fields left alone go out with their defaults:
// the id as "0", the strike as "0.0" and the others as empty text.
Contract aapl() {
    Contract c;
    c.symbol = "AAPL";
    c.secType = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
}

// SELL 100 AAPL MKT DAY as the official client builds it: its record has no classic
// defaults (no limit or aux price, no openClose, eTradeOnly and firmQuoteOnly off).
Order officialMarketSell() {
    Order o;
    o.action = "SELL";
    o.totalQuantity = 100;
    o.orderType = "MKT";
    o.tif = "DAY";
    o.account = "DU1234567";
    // An unset price is written as an empty field. Left at its default of 0.0 it would go out as
    // "0.0", which is a price and not the absence of one.
    o.lmtPrice = UNSET_DOUBLE;
    o.auxPrice = UNSET_DOUBLE;
    // Replaces the default "O", which would otherwise fill a field that the official order leaves
    // empty.
    o.openClose = "";
    o.eTradeOnly = false;
    o.firmQuoteOnly = false;
    return o;
}

// Where the official client writes IB's "unset" literal, an empty field means the same.
bool sameField(const std::string& ours, const std::string& official) {
    if (ours == official) return true;
    // The allowance works in one direction only: our field may be empty where the official one
    // holds a marker. A marker of ours against an empty official field still fails, and so does an
    // empty field against "0". Both spellings of the exponent are accepted.
    return ours.empty() && (official == "1.7976931348623157e+308" ||
                            official == "1.7976931348623157E308" || official == "2147483647");
}

// Compares two display strings place by place. Mismatches inside the loop do not stop it, so one
// run lists every field that differs.
void expectFieldsAgree(const std::string& ours, const std::string& official) {
    const auto a = fieldsOf(ours);
    const auto b = fieldsOf(official);
    // Must be fatal, since the loop indexes b by the size of a. It leaves only this helper, and
    // the calling test goes on.
    ASSERT_EQ(a.size(), b.size()) << ours;
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_TRUE(sameField(a[k], b[k]))
            << "field " << k + 1 << ": ours '" << a[k] << "', official '" << b[k] << "'";
}

} // namespace

// Fills in one request of each kind, then compares its text with the expected one exactly, without
// the tolerance for unset markers used for orders.
TEST(Encode, RequestsMatchTheOfficialBytes) {
    out::ReqMktData mkt;
    mkt.tickerId = 1001;
    mkt.contract = aapl();

    // A contract given by id and exchange alone. Symbol, type and currency must go out as empty
    // fields, not be dropped, so that the later fields keep their places.
    out::ReqMktData byConId;
    byConId.tickerId = 1002;
    byConId.contract.conId = 265598;
    byConId.contract.exchange = "SMART";
    byConId.genericTickList = "233";

    out::ReqContractData details;
    details.reqId = 9000;
    details.contract = aapl();

    out::ReqAcctData subscribe;
    subscribe.subscribe = true;
    subscribe.acctCode = "DU1234567";
    // Copied from the subscription so that only the flag differs; the account code is sent when
    // unsubscribing too.
    out::ReqAcctData unsubscribe = subscribe;
    unsubscribe.subscribe = false;

    out::CancelOrder cancel;
    cancel.orderId = 7;
    out::StartApi start;
    start.clientId = 0;
    out::ReqIds ids;
    ids.numIds = -1;
    out::CancelMktData cancelMkt;
    cancelMkt.tickerId = 1001;
    out::ReqAutoOpenOrders autoOpen;
    autoOpen.autoBind = true;
    out::ReqMarketDataType delayed;
    delayed.marketDataType = 3;
    out::ReqAccountSummary summary;
    summary.reqId = 9001;
    summary.tags = "NetLiquidation,TotalCashValue";

    // The encode calls run while the table is being built, so the requests above must be complete
    // by this point.
    const struct {
        const char* name;
        std::string frame;
        const char* official;
    } cases[] = {
        {"reqMktData", encode(mkt), "1|11|1001|0|AAPL|STK||0.0|||SMART||USD|||0||0|0||"},
        {"reqMktData by conId", encode(byConId), "1|11|1002|265598||||0.0|||SMART|||||0|233|0|0||"},
        {"reqContractDetails", encode(details), "9|8|9000|0|AAPL|STK||0.0|||SMART||USD|||0||||"},
        {"reqAccountUpdates on", encode(subscribe), "6|2|1|DU1234567|"},
        {"reqAccountUpdates off", encode(unsubscribe), "6|2|0|DU1234567|"},
        {"cancelOrder", encode(cancel), "4|1|7||"},
        {"startApi", encode(start), "71|2|0||"},
        {"reqIds", encode(ids), "8|1|-1|"},
        {"reqOpenOrders", encode(out::ReqOpenOrders{}), "5|1|"},
        {"reqAllOpenOrders", encode(out::ReqAllOpenOrders{}), "16|1|"},
        {"reqAutoOpenOrders", encode(autoOpen), "15|1|1|"},
        {"reqManagedAccts", encode(out::ReqManagedAccts{}), "17|1|"},
        {"reqMarketDataType", encode(delayed), "59|1|3|"},
        {"cancelMktData", encode(cancelMkt), "2|2|1001|"},
        {"reqGlobalCancel", encode(out::ReqGlobalCancel{}), "58|1|"},
        {"reqCurrentTime", encode(out::ReqCurrentTime{}), "49|1|"},
        {"reqPositions", encode(out::ReqPositions{}), "61|1|"},
        {"cancelPositions", encode(out::CancelPositions{}), "64|1|"},
        {"reqAccountSummary", encode(summary), "62|1|9001|All|NetLiquidation,TotalCashValue|"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display(c.frame), c.official) << c.name;
        // The prefix counts the payload, final NUL included.
        const auto n = (std::uint32_t(std::uint8_t(c.frame[0])) << 24) |
                       (std::uint32_t(std::uint8_t(c.frame[1])) << 16) |
                       (std::uint32_t(std::uint8_t(c.frame[2])) << 8) |
                       std::uint32_t(std::uint8_t(c.frame[3]));
        // The prefix is big-endian and leaves out its own 4 bytes: "5|1|" is a payload of 4 bytes
        // in a frame of 8, with prefix 0, 0, 0, 4. Each byte passes through uint8_t because char
        // may be signed, and a value of 0x80 or more would otherwise spread its sign into the
        // higher bytes.
        EXPECT_EQ(n, c.frame.size() - 4) << c.name;
    }
}

// The official text writes some unset numbers as markers where ours leaves the field empty, so
// this order is compared by field and not as one string.
TEST(Encode, MarketOrderAgreesFieldForFieldWithTheOfficialClient) {
    out::PlaceOrder place;
    place.orderId = 7;
    place.contract = aapl();
    place.order = officialMarketSell();
    const std::string frame = encode(place);
    const char* official =
        "3|7|0|AAPL|STK||0.0|||SMART||USD|||||SELL|100|MKT|||DAY||DU1234567||0||1|0|0|0|0|0|0|0||0|"
        "||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0||1."
        "7976931348623157e+308|1.7976931348623157e+308|1.7976931348623157e+308|1."
        "7976931348623157e+308|1.7976931348623157e+308|0||||1.7976931348623157e+308|||||0|0|0||"
        "2147483647|2147483647|0|||";
    expectFieldsAgree(display(frame), official);
    // 114 is the count for an order with no optional block, message id included. The tests below
    // build on it.
    EXPECT_EQ(fieldsOf(display(frame)).size(), 114u);
}

TEST(Encode, OrderRecordDefaultsAreTheClassicOnes) {
    // A caller that leaves the classic defaults sends them as they are; the ones TWS now
    // refuses (eTradeOnly, firmQuoteOnly) are visible at fields 53 and 54.
    out::PlaceOrder place;
    place.orderId = 40;
    place.contract = aapl();
    place.order.action = "BUY";
    place.order.totalQuantity = 300;
    place.order.orderType = "MKT";
    const auto f = fieldsOf(display(encode(place)));
    // Fatal, because the fixed indexes below would read past the end of a shorter list. They count
    // from zero with the message id at f[0], so f[52] is field 53.
    ASSERT_EQ(f.size(), 114u);
    EXPECT_EQ(f[19], "0.0"); // lmtPrice
    EXPECT_EQ(f[20], "0.0"); // auxPrice
    EXPECT_EQ(f[24], "O");   // openClose
    EXPECT_EQ(f[27], "1");   // transmit
    EXPECT_EQ(f[33], "0");   // outsideRth
    EXPECT_EQ(f[52], "1");   // eTradeOnly
    EXPECT_EQ(f[53], "1");   // firmQuoteOnly
    // Empty because this price starts as unset, unlike lmtPrice and auxPrice, which start at zero.
    EXPECT_EQ(f[54], "");    // nbboPriceCap
}

TEST(Encode, OptionalOrderBlocksKeepTheFieldCountConsistent) {
    // Each conditional block adds exactly its fields, and the decoder reads them back.
    out::PlaceOrder place;
    place.orderId = 8;
    place.contract = aapl();
    place.order = officialMarketSell();
    // This setting and the ones after it each switch on a block that the plain order leaves out.
    // The strategy brings a count and then a name and value for each parameter; a positive price
    // increment is enough to bring in the scale fields.
    place.order.deltaNeutralOrderType = "MKT";
    place.order.hedgeType = "D";
    place.order.hedgeParam = "0.5";
    place.order.algoStrategy = "Adaptive";
    place.order.algoParams = {{"adaptivePriority", "Normal"}};
    place.order.scalePriceIncrement = 0.05;
    OrderCondition time;
    time.type = 3;
    time.values = {"1", "20261216 15:00:00 UTC"};
    place.order.conditions = {time};
    // The sum below has no term for these options: they travel in a field that is present in a
    // plain order as well.
    place.order.orderMiscOptions = {{"a", "1"}};
    const std::string frame = encode(place);
    // 114 + 8 delta-neutral + 1 hedge + 1 count + 2 algo + 7 scale + 4 condition + 2 flags
    EXPECT_EQ(fieldsOf(display(frame)).size(), 114u + 8 + 1 + 3 + 7 + 4 + 2);

    // Reading depends on the same conditions as writing. If the two disagreed about one block, the
    // fields after it would shift and the values checked here would come out wrong.
    const auto back = decode<out::PlaceOrder>(frame.substr(4));
    EXPECT_EQ(back.orderId, 8);
    EXPECT_EQ(back.order.algoParams, place.order.algoParams);
    EXPECT_EQ(back.order.hedgeParam, "0.5");
    // Stops the test before conditions[0] is read from an empty list.
    ASSERT_EQ(back.order.conditions.size(), 1u);
    EXPECT_EQ(back.order.conditions[0].values[1], "20261216 15:00:00 UTC");
    EXPECT_EQ(back.order.orderMiscOptions, place.order.orderMiscOptions);
    EXPECT_EQ(back.order.scalePriceIncrement, 0.05);
}

TEST(Encode, ClientHelloAsksForOurVersionWithPacing) {
    const std::string hello = encodeClientHello(178, 178, "+PACEAPI");
    const std::string text = "v178..178 +PACEAPI";
    // Explicit lengths keep the NUL bytes, which would otherwise end the literals. After "API" and
    // its NUL comes a 4-byte big-endian length that counts the text only: "v178..178 +PACEAPI" has
    // 18 characters, so the bytes are 0, 0, 0, 18.
    std::string expected("API\0", 4);
    expected += std::string("\0\0\0", 3) + static_cast<char>(text.size()) + text;
    EXPECT_EQ(hello, expected);

    // One object serves all the parses, so a successful parse must also clear what it does not
    // find: the options become empty again after "+PACEAPI" was stored in them.
    ClientHello parsed;
    ASSERT_TRUE(parseClientHelloText(text, parsed));
    EXPECT_EQ(parsed.minVersion, 178);
    EXPECT_EQ(parsed.maxVersion, 178);
    EXPECT_EQ(parsed.options, "+PACEAPI");
    ASSERT_TRUE(parseClientHelloText("v100..193", parsed));
    EXPECT_EQ(parsed.minVersion, 100);
    EXPECT_EQ(parsed.maxVersion, 193);
    EXPECT_EQ(parsed.options, "");
    // A single version without a range is accepted and sets the maximum.
    ASSERT_TRUE(parseClientHelloText("v176", parsed));
    EXPECT_EQ(parsed.maxVersion, 176);
    // Refused in turn for a missing "v", for a minimum above the maximum and for text that is not
    // a number.
    EXPECT_FALSE(parseClientHelloText("178..178", parsed));
    EXPECT_FALSE(parseClientHelloText("v190..100", parsed));
    EXPECT_FALSE(parseClientHelloText("vabc", parsed));
}
