// Every message TWS sends at server version 178, decoded from its bytes.

#include "../support/Display.h"
#include "../support/RecordingWrapper.h"
#include "tws/EDecoder.h"
#include "tws/Messages.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tws;
using testing_support::displayOf;
using testing_support::fieldsOf;
using testing_support::payloadOf;
using testing_support::RecordingWrapper;

namespace {

// An openOrder payload in display form, where each bar stands for the NUL that ends a field. The
// message id 5 is followed at once by the order id, also 5, with no version field between them.
// Adjacent literals join before parsing, so a number broken after "1." is still one field. An
// added or dropped bar moves the later fields by one place.
const char* kOpenOrderOO1b =
    "5|5|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|MKT|0.0|0.0|DAY||DU1234567||0||100|"
    "600745656|0|0|0||600745656.0/DU1234567/100|||||||||0||-1|0||||||2147483647|0|0|0||3|0|0||0|0|"
    "|0|None||0||||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||0|0|PreSubmitted|1."
    "7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1."
    "7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308||||||0|0|0|None|1.7976931348623157E308|1.7976931348623157E308|1."
    "7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|0|"
    "|||0|1|0|0|0|||0||100|0.02|||";

// A contractData payload for request 9000. Commas sit inside fields and do not split them: the
// order types, the exchanges and the rule ids "67,67" are one field each. The expiry field holds a
// date, a time and a zone together, and the expected event shows "20250620 08:30" from it.
const char* kContractDataCD2 =
    "10|9000|ES|FUT|20250620 08:30 US/Central|0||CME|USD|ESM5|ES|ES|620731015|0.25|50|ACTIVETIM,"
    "AD,ADJUST,ALERT,ALGO,ALLOC,AVGCOST,BASKET,BENCHPX,COND,CONDORDER,DAY,DEACT,DEACTDIS,DEACTEOD,"
    "GAT,GTC,GTD,GTT,HID,ICE,IOC,LIT,LMT,LTH,MIT,MKT,MTL,NGCOMB,NONALGO,OCA,PEGBENCH,SCALE,"
    "SCALERST,SNAPMID,SNAPMKT,SNAPREL,STP,STPLMT,TRAIL,TRAILLIT,TRAILLMT,TRAILMIT,WHATIF|CME,"
    "QBALGO|1|11004968|E-mini S&P 500||202506||||US/Central|20250521:1700-20250522:1600;20250522:"
    "1700-20250523:1600;20250524:CLOSED;20250525:1700-20250526:1200;20250526:1700-20250527:1600;"
    "20250527:1700-20250528:1600|20250522:0830-20250522:1600;20250523:0830-20250523:1600;20250524:"
    "CLOSED;20250525:1700-20250526:1200;20250527:0830-20250527:1600;20250527:1700-20250528:1600|||"
    "0|2147483647|ES|IND|67,67|20250620||1|1|1|";

// Decodes a payload as M and writes it again: the simulator's side of the same message.
template <class M>
std::string reencode(const std::string& payload) {
    // encode returns a whole frame, so the 4-byte length prefix is cut off to leave a payload that
    // dispatch can take again.
    return encode(decode<M>(payload)).substr(4);
}

// One row of the table: a message, the callbacks it must cause and the way to write it again. The
// message type is a template argument of reencode, so std::function hides it and lets rows of
// different types share one array.
struct Case {
    const char* display;
    // Callbacks in the order they must arrive. One message can cause more than one, as a tickPrice
    // with a size does.
    std::vector<std::string> events;
    std::function<std::string(const std::string&)> reencode;
};

// Runs one payload through the dispatcher with a fresh recorder, so events from an earlier message
// cannot mix into the result.
std::vector<std::string> dispatch(const std::string& payload) {
    RecordingWrapper w;
    const auto outcome = dispatchMessage(payload, w);
    // A non-fatal check: the events are still returned after a failure, so the caller's comparison
    // also shows how far the message got.
    EXPECT_EQ(outcome.result, DispatchResult::Done) << outcome.problem;
    return w.events;
}

} // namespace

// Each row is dispatched twice, first as TWS sends it and then after a decode and encode. What is
// compared is the events and not the bytes, because the spelling of a number may change on the
// way: a price of "-1" is reported as -1.0.
TEST(Decode, EveryIncomingMessage) {
    const Case cases[] = {
        {"15|1|DU1234567|", {"managedAccounts DU1234567"}, reencode<in::ManagedAccts>},
        {"9|1|1|", {"nextValidId 1"}, reencode<in::NextValidId>},
        {"4|2|-1|2104|Market data farm connection is OK:usfarm||",
         {"error -1 2104 Market data farm connection is OK:usfarm"},
         reencode<in::ErrMsg>},
        {"4|2|7|202|Order Canceled - reason:||",
         {"error 7 202 Order Canceled - reason:"},
         reencode<in::ErrMsg>},
        {"4|2|12|201|Order rejected - caf\\u00e9|{\"r\":1}|",
         {"error 12 201 Order rejected - caf\xC3\xA9 {\"r\":1}"},
         reencode<in::ErrMsg>},
        {"3|7|PreSubmitted|0|100|0|1234567890|0|0|0||0|",
         {"orderStatus 7 PreSubmitted 0 100 0.0 1234567890 0 0.0 0 [] 0.0"},
         reencode<in::OrderStatus>},
        {"3|7|Filled|100|0|201.94|1234567890|0|201.94|0||0|",
         {"orderStatus 7 Filled 100 0 201.94 1234567890 0 201.94 0 [] 0.0"},
         reencode<in::OrderStatus>},
        {"6|2|NetLiquidation|100000.00|USD|DU1234567|",
         {"updateAccountValue NetLiquidation 100000.00 USD DU1234567"},
         reencode<in::AcctValue>},
        {"7|8|265598|AAPL|STK||0.0|||NASDAQ|USD|AAPL|NMS|100|201.5|20150.0|195.25|625.0|0.0|"
         "DU1234567|",
         {"updatePortfolio 265598 AAPL STK NASDAQ USD AAPL NMS 100 201.5 20150.0 195.25 625.0 0.0 "
          "DU1234567"},
         reencode<in::PortfolioValue>},
        {"7|8|1|ES|FUT|20261218|0.0|50||CME|USD|ESZ6|ES|-2|6000.25|-600025.0|300010.0|-25.5|0.0|"
         "DU1234567|",
         {"updatePortfolio 1 ES FUT CME USD ESZ6 ES -2 6000.25 -600025.0 300010.0 -25.5 0.0 "
          "DU1234567"},
         reencode<in::PortfolioValue>},
        {"8|1|15:31|", {"updateAccountTime 15:31"}, reencode<in::AcctUpdateTime>},
        {"54|1|DU1234567|", {"accountDownloadEnd DU1234567"}, reencode<in::AcctDownloadEnd>},
        {"53|1|", {"openOrderEnd"}, reencode<in::OpenOrderEnd>},
        {"52|1|9000|", {"contractDetailsEnd 9000"}, reencode<in::ContractDataEnd>},
        {"58|1|1001|3|", {"marketDataType 1001 3"}, reencode<in::MarketDataType>},
        {"81|1001|0.01|9c0001|3|",
         {"tickReqParams 1001 0.01 9c0001 3"},
         reencode<in::TickReqParams>},
        {"1|6|1001|1|201.45|300|1|",
         {"tickPrice 1001 1 201.45 1", "tickSize 1001 0 300"},
         reencode<in::TickPrice>},
        {"1|6|1001|68|201.46|100|0|",
         {"tickPrice 1001 68 201.46 0", "tickSize 1001 71 100"},
         reencode<in::TickPrice>},
        {"1|6|1001|1|-1|0|0|",
         {"tickPrice 1001 1 -1.0 0", "tickSize 1001 0 0"},
         reencode<in::TickPrice>},
        {"1|6|1001|9|199.5|0|0|", {"tickPrice 1001 9 199.5 0"}, reencode<in::TickPrice>},
        {"2|6|1001|8|1234567|", {"tickSize 1001 8 1234567"}, reencode<in::TickSize>},
        {"46|6|1001|45|1775174157|", {"tickString 1001 45 1775174157"}, reencode<in::TickString>},
        {"45|6|1001|49|0.0|", {"tickGeneric 1001 49 0.0"}, reencode<in::TickGeneric>},
        {"57|1|1001|", {"tickSnapshotEnd 1001"}, reencode<in::TickSnapshotEnd>},
        {"21|1001|13|1|0.25|0.5|3.2|0.0|0.01|0.2|-0.05|201.5|",
         {"tickOptionComputation 1001 13 1 0.25 0.5 3.2 0.0 0.01 0.2 -0.05 201.5"},
         reencode<in::TickOptionComputation>},
        {"91|1001|12345|SMART|",
         {"rerouteMktDataReq 1001 12345 SMART"},
         reencode<in::RerouteMktDataReq>},
        {"11|-1|7|265598|AAPL|STK||0.0|||IEX|USD|AAPL|NMS|0000e0d5.67fe667b.01.01|20250415  "
         "19:38:31|DU1234567|IEX|BOT|100|201.94|1234567890|0|0|100|201.94|||||2|0|",
         {"execDetails -1 7 AAPL 0000e0d5.67fe667b.01.01 20250415  19:38:31 DU1234567 BOT 100 "
          "201.94 1234567890 100 unset 2 0"},
         reencode<in::ExecutionData>},
        {"55|1|42|", {"execDetailsEnd 42"}, reencode<in::ExecutionDataEnd>},
        {"59|1|0000e0d5.67fe667b.01.01|1.0|USD|1.7976931348623157E308|1.7976931348623157E308||",
         {"commissionReport 0000e0d5.67fe667b.01.01 1.0 USD unset unset 0"},
         reencode<in::CommissionReportMsg>},
        {"49|1|1752606307|", {"currentTime 1752606307"}, reencode<in::CurrentTime>},
        {"100|1234567890|0|-5|", {"orderBound 1234567890 0 -5"}, reencode<in::OrderBound>},
        {"61|3|DU1234567|265598|AAPL|STK||0.0|||NASDAQ|USD|AAPL|NMS|100|195.25|",
         {"position DU1234567 265598 AAPL 100 195.25"},
         reencode<in::PositionData>},
        {"62|1|", {"positionEnd"}, reencode<in::PositionEnd>},
        {"63|1|9001|DU1234567|NetLiquidation|100000.00|USD|",
         {"accountSummary 9001 DU1234567 NetLiquidation 100000.00 USD"},
         reencode<in::AccountSummary>},
        {"64|1|9001|", {"accountSummaryEnd 9001"}, reencode<in::AccountSummaryEnd>},
        {kOpenOrderOO1b,
         {"openOrder 5 265598 AAPL STK SMART USD AAPL BUY 100 MKT 0.0 DAY DU1234567 100 600745656 "
          "PreSubmitted"},
         reencode<in::OpenOrder>},
        {kContractDataCD2,
         {"contractDetails 9000 ES FUT 20250620 08:30 CME  USD ESM5 620731015 0.25 50 50 E-mini "
          "S&P 500 2147483647 20250620 1"},
         reencode<in::ContractData>},
    };
    for (const auto& c : cases) {
        // Adds the message text to a failure inside dispatch, which otherwise could not tell which
        // row it came from.
        SCOPED_TRACE(c.display);
        // Turns the bars back into NUL bytes, the form the dispatcher reads.
        const std::string payload = payloadOf(c.display);
        EXPECT_EQ(dispatch(payload), c.events);
        // Written again by the same field list (as the simulator does), it reads the same.
        EXPECT_EQ(dispatch(c.reencode(payload)), c.events);
    }
}

// Matching events alone would not show a field that was skipped or left over, since the events
// print only part of these two messages. Here the field lists are run directly on a reader, which
// can then be asked whether it stopped exactly at the end.
TEST(Decode, LongMessagesAreConsumedExactly) {
    const std::string oo = payloadOf(kOpenOrderOO1b);
    FieldReader r(oo);
    // Steps past the message id, because decodeFields starts at the field after it.
    r.c(5);
    const auto open = decodeFields<in::OpenOrder>(r);
    EXPECT_TRUE(r.atEnd()) << "fields left: " << r.fieldsLeft();
    // The values below are spread through the message. A field list that is off by one place would
    // put a neighbour's text in one of them, even if the total still came out right.
    EXPECT_EQ(open.order.deltaNeutralOrderType, "None");
    EXPECT_EQ(open.order.minCompeteSize, 100);
    EXPECT_EQ(open.order.competeAgainstBestOffset, 0.02);
    // The payload carries 2147483647 here, which is the unset marker and not a real size.
    EXPECT_EQ(open.order.displaySize, UNSET_INTEGER);
    EXPECT_TRUE(open.order.dontUseAutoPriceForHedge);
    EXPECT_EQ(open.order.clearingIntent, "IB");
    // The total counts the message id too, as encode writes it in front of the fields. It changes
    // when the field list grows or shrinks, so update it together with the payload above.
    EXPECT_EQ(fieldsOf(displayOf(encode(open).substr(4))).size(), 135u);

    // The same check for contract details, with a second reader because a reader only moves
    // forward through its own payload.
    const std::string cd = payloadOf(kContractDataCD2);
    FieldReader r2(cd);
    r2.c(10);
    const auto details = decodeFields<in::ContractData>(r2);
    // With underSecType and marketRuleIds, taken from the later part of the message, this shows
    // that the long comma lists before them were each read as one field.
    EXPECT_TRUE(r2.atEnd()) << "fields left: " << r2.fieldsLeft();
    EXPECT_EQ(details.details.underSecType, "IND");
    EXPECT_EQ(details.details.marketRuleIds, "67,67");
    EXPECT_EQ(fieldsOf(displayOf(encode(details).substr(4))).size(), 40u);
}

// A payload that cannot be decoded must be refused as a whole. The recorder has to stay empty even
// when the fault comes late, as with the quantity "1x" after a valid order id and status, so
// decoding must finish before a callback is made.
TEST(Decode, BadMessagesCallNothing) {
    const struct {
        const char* name;
        // Most rows are written in display form. The garbage row is built from raw bytes with an
        // explicit length and has no NUL to end its field.
        std::string payload;
        // Bad means that the text could not be read, and Unknown that the id is a number with no
        // decoder. Thus "x" as an id is Bad while 999 is Unknown.
        DispatchResult result;
    } cases[] = {
        {"tickerId not a number", payloadOf("1|6|abc|1|201.45|300|1|"), DispatchResult::Bad},
        {"price not a number", payloadOf("1|6|1001|1|20x1|300|1|"), DispatchResult::Bad},
        {"cut short", payloadOf("1|6|1001|1|"), DispatchResult::Bad},
        {"quantity not a number", payloadOf("3|7|Filled|1x|0|0|0|0|0|0||0|"), DispatchResult::Bad},
        {"id beyond 32 bits", payloadOf("9|1|99999999999|"), DispatchResult::Bad},
        {"message id not a number", payloadOf("x|1|"), DispatchResult::Bad},
        {"garbage", std::string("\xff\xfe\x01", 3), DispatchResult::Bad},
        {"huge list count",
         payloadOf(
             "10|9000|ES|FUT||0||CME|USD|ESM5|ES|ES|1|0.25|50|||1|1|x||||||||||||2000000000|"),
         DispatchResult::Bad},
        {"unknown id", payloadOf("999|1|x|"), DispatchResult::Unknown},
    };
    for (const auto& c : cases) {
        RecordingWrapper w;
        const auto outcome = dispatchMessage(c.payload, w);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        // Checked for Unknown as well as Bad, so an unfamiliar message also passes without a
        // callback.
        EXPECT_TRUE(w.events.empty()) << c.name;
        // Only Bad has to explain itself; the test asks nothing of the problem text for an unknown
        // id.
        if (c.result == DispatchResult::Bad) {
            EXPECT_FALSE(outcome.problem.empty()) << c.name;
        }
    }
}

TEST(Decode, EmptyNumberFieldsReadAsZeroAsTheOfficialClientsDo) {
    // The price, size and attribute fields are all empty. Price and attributes become 0.0 and 0,
    // but the size is not treated like a "0" that was sent: that would add a tickSize event, as
    // the -1 price row above shows.
    EXPECT_EQ(dispatch(payloadOf("1|6|1001|4||||")),
              (std::vector<std::string>{"tickPrice 1001 4 0.0 0"})); // no size, no size tick
}
