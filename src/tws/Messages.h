/*
 * Turns typed message structs into wire frames and back. To send, encode writes the struct's kId,
 * runs its field list over a FieldWriter and frames the result; to receive, decode checks the id
 * and decodeFields runs the same list over a FieldReader into a fresh struct. No field names are
 * passed along, so a value's meaning rests on its place: adding, dropping or moving a line shifts
 * whatever follows it. Where a block is conditional, the value that decides it has to stand
 * earlier in the same list, or the reader would test a default.
 */
#pragma once

// Every message of the TWS API that Tervalo and its simulator exchange, at server version
// 178. Each message lists its fields once, in `fields(io, m)`, for a FieldWriter (encode)
// and a FieldReader (decode) alike; the client and the simulator share these definitions.
//
// `out::` holds what a client sends, `in::` what TWS sends. Message ids overlap between
// the two directions.

#include "tws/CommissionReport.h"
#include "tws/Contract.h"
#include "tws/ContractDetails.h"
#include "tws/Execution.h"
#include "tws/Order.h"
#include "tws/OrderState.h"
#include "tws/Wire.h"

#include <limits>
#include <string>
#include <vector>

namespace tws {

// Reads or writes a counted list; `each(io, element)` handles one element.
template <class IO, class Vec, class Each>
void fieldList(IO& io, Vec& v, Each each) {
    // The branch is picked at compile time because encode passes a const message: v is then a
    // const vector, on which clear and resize would not compile. Clearing before resizing drops
    // old elements, so each decoded one starts from its default values.
    if constexpr (IO::kReading) {
        int n = 0;
        io.count(n);
        v.clear();
        v.resize(static_cast<std::size_t>(n));
    } else {
        // Called for an empty list too, since the reader asks for a count before it knows whether
        // any element follows.
        io.count(v.size());
    }
    for (auto& e : v)
        each(e);
}

// The eight-field form of a leg, used by PlaceOrder and OpenOrder. ReqMktData writes its legs
// inline with the first four fields alone, so a change here does not reach it.
template <class IO, class C>
void comboLegFields(IO& io, C& leg) {
    io.i(leg.conId);
    io.i(leg.ratio);
    io.s(leg.action);
    io.s(leg.exchange);
    io.i(leg.openClose);
    io.i(leg.shortSaleSlot);
    io.s(leg.designatedLocation);
    io.i(leg.exemptCode);
}

// A pair takes two places, tag then value, while fieldList counts pairs: two algo parameters go as
// a count of 2 followed by four strings.
template <class IO, class P>
void tagValueFields(IO& io, P& pair) {
    io.s(pair.first);
    io.s(pair.second);
}

// The flag comes first because it tells the reader whether three more fields follow. When it is
// false, whatever the sender left in deltaNeutralContract is not sent, and a decoded one keeps its
// defaults.
template <class IO, class C>
void deltaNeutralFields(IO& io, C& c) {
    io.b(c.deltaNeutralContractPresent);
    if (c.deltaNeutralContractPresent) {
        io.i(c.deltaNeutralContract.conId);
        io.d(c.deltaNeutralContract.delta);
        io.d(c.deltaNeutralContract.price);
    }
}

// Handles the order's conditions and the two flags that belong to the list as a whole. Each
// condition is its type, its conjunction and a run of strings that has no count of its own; its
// length follows from the type through valueCount. A price condition, type 1, thus takes 2 + 5 = 7
// places.
template <class IO, class O>
void conditionFields(IO& io, O& order) {
    fieldList(io, order.conditions, [&](auto& cond) {
        io.i(cond.type);
        io.s(cond.conjunction);
        const int n = OrderCondition::valueCount(cond.type);
        // With an unknown type the reader cannot tell where the next condition starts, so it has
        // to stop. The writer goes on and emits the strings the condition holds; these must number
        // valueCount(type), or the far end falls out of step.
        if (n < 0) {
            if constexpr (IO::kReading)
                throw DecodeError("unknown order condition type " + std::to_string(cond.type));
        }
        // A negative n has already thrown when reading, so values gets exactly n strings to fill:
        // two for a time condition, type 3.
        if constexpr (IO::kReading) cond.values.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
        for (auto& value : cond.values)
            io.s(value);
    });
    // Tested after the list, so the reader judges by the conditions it has just decoded. An order
    // without conditions sends neither flag, and a decoded one keeps both at their defaults.
    if (!order.conditions.empty()) {
        io.b(order.conditionsIgnoreRth);
        io.b(order.conditionsCancelOrder);
    }
}

// Counts the strings that come after type and conjunction. Type 2 has no case and gets -1 like
// other unknown types, which conditionFields turns into a DecodeError when reading. A new type
// needs a case here before it can be decoded, and its strings must stand in values in wire order.
inline int OrderCondition::valueCount(int type) {
    switch (type) {
    case 1:
        return 5; // price: isMore, price, conId, exchange, triggerMethod
    case 3:
        return 2; // time: isMore, time
    case 4:
        return 2; // margin: isMore, percent
    case 5:
        return 3; // execution: secType, exchange, symbol
    case 6:
        return 4; // volume: isMore, volume, conId, exchange
    case 7:
        return 4; // percent change: isMore, percent, conId, exchange
    default:
        return -1;
    }
}

// ===== client -> TWS =======================================================================
namespace out {

// The message type is a template parameter of fields because M is a const StartApi under encode
// and a mutable one under decodeFields; the other messages follow the same pattern. The id stays
// out of the list, since encode writes it and decode consumes it beforehand.
struct StartApi {
    static constexpr int kId = 71;
    int clientId = 0;
    std::string optionalCapabilities;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(2);
        io.i(m.clientId);
        io.s(m.optionalCapabilities);
    }
};

struct ReqIds {
    static constexpr int kId = 8;
    int numIds = 1;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.i(m.numIds);
    }
};

// Messages made of an id and a version only.
template <int Id>
struct Plain {
    // Each id makes a distinct type, so the aliases below can be told apart at compile time though
    // they hold no data. The message parameter of fields is unnamed as there is no member to read
    // or fill.
    static constexpr int kId = Id;
    template <class IO, class M>
    static void fields(IO& io, M&) {
        io.c(1);
    }
};
using ReqOpenOrders = Plain<5>;
using ReqAllOpenOrders = Plain<16>;
using ReqManagedAccts = Plain<17>;
using ReqGlobalCancel = Plain<58>;
using ReqCurrentTime = Plain<49>;
using ReqPositions = Plain<61>;
using CancelPositions = Plain<64>;

struct ReqAutoOpenOrders {
    static constexpr int kId = 15;
    bool autoBind = false;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.b(m.autoBind);
    }
};

// The account code is written whether subscribe is true or false, so starting and stopping the
// updates have the same shape on the wire. There is no request id; AcctDownloadEnd answers with an
// account name for that reason.
struct ReqAcctData {
    static constexpr int kId = 6;
    bool subscribe = false;
    std::string acctCode;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(2);
        io.b(m.subscribe);
        io.s(m.acctCode);
    }
};

struct CancelMktData {
    static constexpr int kId = 2;
    int tickerId = 0;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(2);
        io.i(m.tickerId);
    }
};

struct ReqMarketDataType {
    static constexpr int kId = 59;
    int marketDataType = 1;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.i(m.marketDataType);
    }
};

// manualOrderCancelTime has its place even when it is empty, so the reader needs no test to know
// that it follows.
struct CancelOrder {
    static constexpr int kId = 4;
    int orderId = 0;
    std::string manualOrderCancelTime;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.i(m.orderId);
        io.s(m.manualOrderCancelTime);
    }
};

// The group starts as "All", which leaves a caller to set reqId and tags. Keep the reqId:
// CancelAccountSummary needs it to end the subscription.
struct ReqAccountSummary {
    static constexpr int kId = 62;
    int reqId = 0;
    std::string group = "All";
    std::string tags;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.i(m.reqId);
        io.s(m.group);
        io.s(m.tags);
    }
};

struct CancelAccountSummary {
    static constexpr int kId = 63;
    int reqId = 0;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.i(m.reqId);
    }
};

// The strings filter the executions asked for and are listed even when empty; in the TWS API an
// empty one does not narrow the result.
struct ReqExecutions {
    static constexpr int kId = 7;
    int reqId = 0;
    int clientId = 0;
    std::string acctCode, time, symbol, secType, exchange, side;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(3);
        io.i(m.reqId);
        io.i(m.clientId);
        io.s(m.acctCode);
        io.s(m.time);
        io.s(m.symbol);
        io.s(m.secType);
        io.s(m.exchange);
        io.s(m.side);
    }
};

// Goes further into the contract than ReqMktData does: includeExpired, the secIdType and secId
// pair and issuerId follow tradingClass. Combo legs and the delta-neutral contract have no place
// here, so setting them has no effect on this request.
struct ReqContractData {
    static constexpr int kId = 9;
    int reqId = 0;
    Contract contract;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        auto& c = m.contract;
        io.c(8);
        io.i(m.reqId);
        io.i(c.conId);
        io.s(c.symbol);
        io.s(c.secType);
        io.s(c.expiry);
        io.d(c.strike);
        io.s(c.right);
        io.s(c.multiplier);
        io.s(c.exchange);
        io.s(c.primaryExchange);
        io.s(c.currency);
        io.s(c.localSymbol);
        io.s(c.tradingClass);
        io.b(c.includeExpired);
        io.s(c.secIdType);
        io.s(c.secId);
        io.s(c.issuerId);
    }
};

struct ReqMktData {
    static constexpr int kId = 1;
    int tickerId = 0;
    Contract contract;
    std::string genericTickList;
    bool snapshot = false;
    bool regulatorySnapshot = false;
    TagValueList mktDataOptions;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        auto& c = m.contract;
        io.c(11);
        io.i(m.tickerId);
        io.i(c.conId);
        io.s(c.symbol);
        io.s(c.secType);
        io.s(c.expiry);
        io.d(c.strike);
        io.s(c.right);
        io.s(c.multiplier);
        io.s(c.exchange);
        io.s(c.primaryExchange);
        io.s(c.currency);
        io.s(c.localSymbol);
        io.s(c.tradingClass);
        // secType was handled a few fields earlier, so both ends agree on whether a leg list
        // stands here; for any other type not even a count is sent. The legs lack openClose and
        // the three fields after it that comboLegFields adds.
        if (c.secType == "BAG") {
            fieldList(io, c.comboLegs, [&](auto& leg) {
                io.i(leg.conId);
                io.i(leg.ratio);
                io.s(leg.action);
                io.s(leg.exchange);
            });
        }
        deltaNeutralFields(io, c);
        io.s(m.genericTickList);
        io.b(m.snapshot);
        io.b(m.regulatorySnapshot);
        io.tv(m.mktDataOptions);
    }
};

// The id sent is the message's own orderId. order.orderId is not in the list, so setting only that
// one has no effect, and after decoding it still has its default. OpenOrder does the reverse and
// carries the id inside the order.
struct PlaceOrder {
    static constexpr int kId = 3;
    int orderId = 0;
    Contract contract;
    Order order;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        auto& c = m.contract;
        auto& o = m.order;
        io.i(m.orderId);
        io.i(c.conId);
        io.s(c.symbol);
        io.s(c.secType);
        io.s(c.expiry);
        io.d(c.strike);
        io.s(c.right);
        io.s(c.multiplier);
        io.s(c.exchange);
        io.s(c.primaryExchange);
        io.s(c.currency);
        io.s(c.localSymbol);
        io.s(c.tradingClass);
        io.s(c.secIdType);
        io.s(c.secId);

        // OpenOrder lists many of the same members in another sequence and some through other io
        // calls, displaySize for one. A run of lines therefore cannot be moved from one list to
        // the other unchanged.
        io.s(o.action);
        io.q(o.totalQuantity);
        io.s(o.orderType);
        io.du(o.lmtPrice);
        io.du(o.auxPrice);
        io.s(o.tif);
        io.s(o.ocaGroup);
        io.s(o.account);
        io.s(o.openClose);
        io.i(o.origin);
        io.s(o.orderRef);
        io.b(o.transmit);
        io.i(o.parentId);
        io.b(o.blockOrder);
        io.b(o.sweepToFill);
        io.i(o.displaySize);
        io.i(o.triggerMethod);
        io.b(o.outsideRth);
        io.b(o.hidden);
        // Three counted lists that exist for a combo alone. OpenOrder has the same three without
        // this test, so an order for a single stock has three empty lists there and nothing at all
        // here.
        if (c.secType == "BAG") {
            fieldList(io, c.comboLegs, [&](auto& leg) { comboLegFields(io, leg); });
            fieldList(io, o.orderComboLegPrices, [&](auto& price) { io.du(price); });
            fieldList(io, o.smartComboRoutingParams, [&](auto& p) { tagValueFields(io, p); });
        }
        io.cs(""); // sharesAllocation, retired
        io.dw(o.discretionaryAmt);
        io.s(o.goodAfterTime);
        io.s(o.goodTillDate);
        io.s(o.faGroup);
        io.s(o.faMethod);
        io.s(o.faPercentage);
        io.s(o.modelCode);
        io.i(o.shortSaleSlot);
        io.s(o.designatedLocation);
        io.i(o.exemptCode);
        io.i(o.ocaType);
        io.s(o.rule80A);
        io.s(o.settlingFirm);
        io.b(o.allOrNone);
        io.iu(o.minQty);
        io.du(o.percentOffset);
        io.b(o.eTradeOnly);
        io.b(o.firmQuoteOnly);
        io.du(o.nbboPriceCap);
        io.i(o.auctionStrategy);
        io.du(o.startingPrice);
        io.du(o.stockRefPrice);
        io.du(o.delta);
        io.du(o.stockRangeLower);
        io.du(o.stockRangeUpper);
        io.b(o.overridePercentageConstraints);
        io.du(o.volatility);
        io.iu(o.volatilityType);
        io.s(o.deltaNeutralOrderType);
        io.du(o.deltaNeutralAuxPrice);
        // Eight more fields follow when the order type above is non-empty. deltaNeutralAuxPrice
        // stands before the test and is sent either way, so it must not be moved inside.
        if (!o.deltaNeutralOrderType.empty()) {
            io.i(o.deltaNeutralConId);
            io.s(o.deltaNeutralSettlingFirm);
            io.s(o.deltaNeutralClearingAccount);
            io.s(o.deltaNeutralClearingIntent);
            io.s(o.deltaNeutralOpenClose);
            io.b(o.deltaNeutralShortSale);
            io.i(o.deltaNeutralShortSaleSlot);
            io.s(o.deltaNeutralDesignatedLocation);
        }
        io.b(o.continuousUpdate);
        io.iu(o.referencePriceType);
        io.du(o.trailStopPrice);
        io.du(o.trailingPercent);
        io.iu(o.scaleInitLevelSize);
        io.iu(o.scaleSubsLevelSize);
        io.du(o.scalePriceIncrement);
        // Seven more fields follow for a usable increment. 0.05 passes both tests and 0 fails the
        // second; the unset marker is ruled out by name, so the result does not hang on whether
        // that marker is a positive number.
        if (o.scalePriceIncrement != UNSET_DOUBLE && o.scalePriceIncrement > 0) {
            io.du(o.scalePriceAdjustValue);
            io.iu(o.scalePriceAdjustInterval);
            io.du(o.scaleProfitOffset);
            io.b(o.scaleAutoReset);
            io.iu(o.scaleInitPosition);
            io.iu(o.scaleInitFillQty);
            io.b(o.scaleRandomPercent);
        }
        io.s(o.scaleTable);
        io.s(o.activeStartTime);
        io.s(o.activeStopTime);
        io.s(o.hedgeType);
        // Without a hedge type hedgeParam has no place on the wire, so a parameter set alone is
        // dropped.
        if (!o.hedgeType.empty()) io.s(o.hedgeParam);
        io.b(o.optOutSmartRouting);
        io.s(o.clearingAccount);
        io.s(o.clearingIntent);
        io.b(o.notHeld);
        deltaNeutralFields(io, c);
        io.s(o.algoStrategy);
        // Unlike an ordinary empty list, the parameters of an order without a strategy do not even
        // send a count. A strategy with no parameters does send one.
        if (!o.algoStrategy.empty())
            fieldList(io, o.algoParams, [&](auto& p) { tagValueFields(io, p); });
        io.s(o.algoId);
        io.b(o.whatIf);
        io.tv(o.orderMiscOptions);
        io.b(o.solicited);
        io.b(o.randomizeSize);
        io.b(o.randomizePrice);
        // Either spelling brings in the five fields. orderType itself was sent as the caller
        // spelled it, so the reader makes the same test on the same text and comes to the same
        // answer.
        if (o.orderType == "PEG BENCH" || o.orderType == "PEGBENCH") {
            io.i(o.referenceContractId);
            io.b(o.isPeggedChangeAmountDecrease);
            io.d(o.peggedChangeAmount);
            io.d(o.referenceChangeAmount);
            io.s(o.referenceExchangeId);
        }
        conditionFields(io, o);
        io.s(o.adjustedOrderType);
        io.du(o.triggerPrice);
        io.du(o.lmtPriceOffset);
        io.du(o.adjustedStopPrice);
        io.du(o.adjustedStopLimitPrice);
        io.du(o.adjustedTrailingAmount);
        io.i(o.adjustableTrailingUnit);
        io.s(o.extOperator);
        io.s(o.softDollarTierName);
        io.s(o.softDollarTierValue);
        io.du(o.cashQty);
        io.s(o.mifid2DecisionMaker);
        io.s(o.mifid2DecisionAlgo);
        io.s(o.mifid2ExecutionTrader);
        io.s(o.mifid2ExecutionAlgo);
        io.b(o.dontUseAutoPriceForHedge);
        io.b(o.isOmsContainer);
        io.b(o.discretionaryUpToLimitPrice);
        io.iu(o.usePriceMgmtAlgo);
        io.iu(o.duration);
        io.iu(o.postToAts);
        io.b(o.autoCancelParent);
        io.s(o.advancedErrorOverride);
        io.s(o.manualOrderTime);
        // Decided by the contract's exchange, not by the order. OpenOrder carries minTradeQty
        // without a test, so the two layouts differ here.
        if (c.exchange == "IBKRATS") io.iu(o.minTradeQty);
        // For PEG BEST the offset doubles as a switch: 0.02 is the last field of the message,
        // while infinity stands for "no single offset" and brings in the two mid offsets. PEG MID
        // sends those two straight away. For any other order type the message ends before this
        // block.
        if (o.orderType == "PEG BEST" || o.orderType == "PEGBEST") {
            io.iu(o.minCompeteSize);
            io.du(o.competeAgainstBestOffset);
            if (o.competeAgainstBestOffset == std::numeric_limits<double>::infinity()) {
                io.du(o.midOffsetAtWhole);
                io.du(o.midOffsetAtHalf);
            }
        } else if (o.orderType == "PEG MID" || o.orderType == "PEGMID") {
            io.du(o.midOffsetAtWhole);
            io.du(o.midOffsetAtHalf);
        }
    }
};

// PLACE_ORDER over records the caller keeps: the same fields, without copying them (a guard
// may send hundreds of orders at once, and an Order is large). Encoding only.
struct PlaceOrderRef {
    // Borrows PlaceOrder's id and field list, which works because the members bear the same names
    // and fields is templated on the message type. Both records must outlive the encode call, as
    // only references are held. Those references also leave the struct without a default
    // constructor, so decodeFields does not compile for it.
    static constexpr int kId = PlaceOrder::kId;
    int orderId;
    const Contract& contract;
    const Order& order;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        PlaceOrder::fields(io, m);
    }
};

} // namespace out

// ===== TWS -> client =======================================================================
namespace in {

// The server's answer to the hello: its version and its connection time. No message id.
struct ServerHello {
    // Lacking a kId, this struct does not compile with encode or decode and goes through
    // encodeServerHello and decodeServerHello.
    int serverVersion = kServerVersion;
    std::string connectionTime;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.i(m.serverVersion);
        io.s(m.connectionTime);
    }
};

// The version is a member because the layout depends on it: version 1 ends at the price, 2 adds
// size, and 3 or later adds attrMask as well, so the default of 6 writes all six fields. After a
// version 1 tick size still holds UNSET_DECIMAL, which lets a receiver see that none was sent.
struct TickPrice {
    static constexpr int kId = 1;
    int version = 6;
    int tickerId = 0;
    int tickType = 0;
    double price = 0;
    Decimal size = UNSET_DECIMAL;
    int attrMask = 0;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.i(m.version);
        io.i(m.tickerId);
        io.i(m.tickType);
        io.d(m.price);
        if (m.version >= 2) io.q(m.size);
        if (m.version >= 3) io.i(m.attrMask);
    }
};

struct TickSize {
    static constexpr int kId = 2;
    int tickerId = 0;
    int tickType = 0;
    Decimal size = UNSET_DECIMAL;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(6);
        io.i(m.tickerId);
        io.i(m.tickType);
        io.q(m.size);
    }
};

// permId is a long long where the ids around it are ints; passing it through an int on the way
// would cut large values. The two quantities are Decimal, the prices double.
struct OrderStatus {
    static constexpr int kId = 3;
    int orderId = 0;
    std::string status;
    Decimal filled = 0;
    Decimal remaining = 0;
    double avgFillPrice = 0;
    long long permId = 0;
    int parentId = 0;
    double lastFillPrice = 0;
    int clientId = 0;
    std::string whyHeld;
    double mktCapPrice = 0;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.i(m.orderId);
        io.s(m.status);
        io.q(m.filled);
        io.q(m.remaining);
        io.d(m.avgFillPrice);
        io.l(m.permId);
        io.i(m.parentId);
        io.d(m.lastFillPrice);
        io.i(m.clientId);
        io.s(m.whyHeld);
        io.d(m.mktCapPrice);
    }
};

// The id starts at -1, which in the TWS API marks a notice tied to no request or order. Otherwise
// it may name either an order or a request, so a receiver has to look it up among both.
struct ErrMsg {
    static constexpr int kId = 4;
    int id = -1;
    int errorCode = 0;
    std::string errorMsg;
    std::string advancedOrderRejectJson;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(2);
        io.i(m.id);
        io.i(m.errorCode);
        io.su(m.errorMsg);
        io.su(m.advancedOrderRejectJson);
    }
};

// Fills contract, order and state from one flat list. Some members that PlaceOrder sends have no
// place here, primaryExchange, scaleTable, algoId and orderMiscOptions among them, so a decoded
// order is not a full copy of the one that was placed.
struct OpenOrder {
    static constexpr int kId = 5;
    Contract contract;
    Order order;
    OrderState state;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        auto& c = m.contract;
        auto& o = m.order;
        auto& st = m.state;
        io.i(o.orderId);
        io.i(c.conId);
        io.s(c.symbol);
        io.s(c.secType);
        io.s(c.expiry);
        io.d(c.strike);
        io.s(c.right);
        io.s(c.multiplier);
        io.s(c.exchange);
        io.s(c.currency);
        io.s(c.localSymbol);
        io.s(c.tradingClass);
        io.s(o.action);
        io.q(o.totalQuantity);
        io.s(o.orderType);
        io.du(o.lmtPrice);
        io.du(o.auxPrice);
        io.s(o.tif);
        io.s(o.ocaGroup);
        io.s(o.account);
        io.s(o.openClose);
        io.i(o.origin);
        io.s(o.orderRef);
        io.i(o.clientId);
        io.l(o.permId);
        io.b(o.outsideRth);
        io.b(o.hidden);
        io.d(o.discretionaryAmt);
        io.s(o.goodAfterTime);
        io.cs(""); // sharesAllocation, retired
        io.s(o.faGroup);
        io.s(o.faMethod);
        io.s(o.faPercentage);
        io.s(o.modelCode);
        io.s(o.goodTillDate);
        io.s(o.rule80A);
        io.du(o.percentOffset);
        io.s(o.settlingFirm);
        io.i(o.shortSaleSlot);
        io.s(o.designatedLocation);
        io.i(o.exemptCode);
        io.i(o.auctionStrategy);
        io.du(o.startingPrice);
        io.du(o.stockRefPrice);
        io.du(o.delta);
        io.du(o.stockRangeLower);
        io.du(o.stockRangeUpper);
        io.iu(o.displaySize);
        io.b(o.blockOrder);
        io.b(o.sweepToFill);
        io.b(o.allOrNone);
        io.iu(o.minQty);
        io.i(o.ocaType);
        io.b(o.eTradeOnly);
        io.b(o.firmQuoteOnly);
        io.du(o.nbboPriceCap);
        io.i(o.parentId);
        io.i(o.triggerMethod);
        io.du(o.volatility);
        io.iu(o.volatilityType);
        io.s(o.deltaNeutralOrderType);
        io.du(o.deltaNeutralAuxPrice);
        if (!o.deltaNeutralOrderType.empty()) {
            io.i(o.deltaNeutralConId);
            io.s(o.deltaNeutralSettlingFirm);
            io.s(o.deltaNeutralClearingAccount);
            io.s(o.deltaNeutralClearingIntent);
            io.s(o.deltaNeutralOpenClose);
            io.b(o.deltaNeutralShortSale);
            io.i(o.deltaNeutralShortSaleSlot);
            io.s(o.deltaNeutralDesignatedLocation);
        }
        io.b(o.continuousUpdate);
        io.iu(o.referencePriceType);
        // The first of two places for this member. The later one overwrites what is read here, but
        // the line has to stay, since without it the fields that follow would shift by one.
        io.du(o.trailStopPrice);
        io.du(o.trailingPercent);
        io.du(o.basisPoints);
        io.iu(o.basisPointsType);
        io.s(c.comboLegsDescrip);
        fieldList(io, c.comboLegs, [&](auto& leg) { comboLegFields(io, leg); });
        fieldList(io, o.orderComboLegPrices, [&](auto& price) { io.du(price); });
        fieldList(io, o.smartComboRoutingParams, [&](auto& p) { tagValueFields(io, p); });
        io.iu(o.scaleInitLevelSize);
        io.iu(o.scaleSubsLevelSize);
        io.du(o.scalePriceIncrement);
        // The same test and the same seven fields as in PlaceOrder, though scaleTable does not
        // follow them here.
        if (o.scalePriceIncrement != UNSET_DOUBLE && o.scalePriceIncrement > 0) {
            io.du(o.scalePriceAdjustValue);
            io.iu(o.scalePriceAdjustInterval);
            io.du(o.scaleProfitOffset);
            io.b(o.scaleAutoReset);
            io.iu(o.scaleInitPosition);
            io.iu(o.scaleInitFillQty);
            io.b(o.scaleRandomPercent);
        }
        io.s(o.hedgeType);
        if (!o.hedgeType.empty()) io.s(o.hedgeParam);
        io.b(o.optOutSmartRouting);
        io.s(o.clearingAccount);
        io.s(o.clearingIntent);
        io.b(o.notHeld);
        deltaNeutralFields(io, c);
        io.s(o.algoStrategy);
        if (!o.algoStrategy.empty())
            fieldList(io, o.algoParams, [&](auto& p) { tagValueFields(io, p); });
        io.b(o.solicited);
        io.b(o.whatIf);
        io.s(st.status);
        // Nine margin figures kept as text, in three groups: before, change and after, each in the
        // order initial, maintenance, equity with loan. Being strings, two swapped lines would
        // still decode without an error and just end up under the wrong names.
        io.s(st.initMarginBefore);
        io.s(st.maintMarginBefore);
        io.s(st.equityWithLoanBefore);
        io.s(st.initMarginChange);
        io.s(st.maintMarginChange);
        io.s(st.equityWithLoanChange);
        io.s(st.initMarginAfter);
        io.s(st.maintMarginAfter);
        io.s(st.equityWithLoanAfter);
        io.du(st.commission);
        io.du(st.minCommission);
        io.du(st.maxCommission);
        io.s(st.commissionCurrency);
        io.s(st.warningText);
        io.b(o.randomizeSize);
        io.b(o.randomizePrice);
        if (o.orderType == "PEG BENCH" || o.orderType == "PEGBENCH") {
            io.i(o.referenceContractId);
            io.b(o.isPeggedChangeAmountDecrease);
            io.d(o.peggedChangeAmount);
            io.d(o.referenceChangeAmount);
            io.s(o.referenceExchangeId);
        }
        conditionFields(io, o);
        io.s(o.adjustedOrderType);
        io.du(o.triggerPrice);
        io.du(o.trailStopPrice); // sent a second time; this one stands
        io.du(o.lmtPriceOffset);
        io.du(o.adjustedStopPrice);
        io.du(o.adjustedStopLimitPrice);
        io.du(o.adjustedTrailingAmount);
        io.i(o.adjustableTrailingUnit);
        io.s(o.softDollarTierName);
        io.s(o.softDollarTierValue);
        io.s(o.softDollarTierDisplayName);
        io.du(o.cashQty);
        io.b(o.dontUseAutoPriceForHedge);
        io.b(o.isOmsContainer);
        io.b(o.discretionaryUpToLimitPrice);
        io.iu(o.usePriceMgmtAlgo);
        io.iu(o.duration);
        io.iu(o.postToAts);
        io.b(o.autoCancelParent);
        // This field and the four after it are listed for each order, where PlaceOrder first tests
        // the exchange and the order type.
        io.iu(o.minTradeQty);
        io.iu(o.minCompeteSize);
        io.du(o.competeAgainstBestOffset);
        io.du(o.midOffsetAtWhole);
        io.du(o.midOffsetAtHalf);
    }
};

// The value stays a string because its key decides how to read it: some keys hold amounts, others
// plain text. The conversion is left to the receiver.
struct AcctValue {
    static constexpr int kId = 6;
    std::string key, value, currency, accountName;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(2);
        io.s(m.key);
        io.s(m.value);
        io.s(m.currency);
        io.s(m.accountName);
    }
};

// The contract carries primaryExchange but not exchange, the reverse of PositionData. Code that
// compares contracts from the two messages should not rely on either member.
struct PortfolioValue {
    static constexpr int kId = 7;
    Contract contract;
    Decimal position = 0;
    double marketPrice = 0;
    double marketValue = 0;
    double averageCost = 0;
    double unrealizedPNL = 0;
    double realizedPNL = 0;
    std::string accountName;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        auto& c = m.contract;
        io.c(8);
        io.i(c.conId);
        io.s(c.symbol);
        io.s(c.secType);
        io.s(c.expiry);
        io.d(c.strike);
        io.s(c.right);
        io.s(c.multiplier);
        io.s(c.primaryExchange);
        io.s(c.currency);
        io.s(c.localSymbol);
        io.s(c.tradingClass);
        io.q(m.position);
        io.d(m.marketPrice);
        io.d(m.marketValue);
        io.d(m.averageCost);
        io.d(m.unrealizedPNL);
        io.d(m.realizedPNL);
        io.s(m.accountName);
    }
};

struct AcctUpdateTime {
    static constexpr int kId = 8;
    std::string timeStamp;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.s(m.timeStamp);
    }
};

// In the TWS API this arrives after the connection starts and again in answer to ReqIds. The
// client numbers its new orders from this value upward.
struct NextValidId {
    static constexpr int kId = 9;
    int orderId = 0;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.i(m.orderId);
    }
};

// One reply feeds two records: what goes through c lands in details.summary, the rest in details
// itself. A request can match several contracts and so bring several of these with the same reqId,
// until ContractDataEnd.
struct ContractData {
    static constexpr int kId = 10;
    int reqId = 0;
    ContractDetails details;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        auto& d = m.details;
        auto& c = d.summary;
        io.i(m.reqId);
        io.s(c.symbol);
        io.s(c.secType);
        // "date", or "date time zone": the zone goes with the time zone id below.
        if constexpr (IO::kReading) {
            // "20240621 08:30 US/Central" gives expiry 20240621 and lastTradeTime 08:30;
            // "20240621-08:30" splits the same way at the hyphen. With no separator sp is npos, so
            // substr takes the whole text as the expiry and lastTradeTime is not touched.
            std::string text;
            io.s(text);
            const auto sp = text.find_first_of(" -");
            c.expiry = text.substr(0, sp);
            if (sp != std::string::npos) {
                const auto rest = text.substr(sp + 1);
                d.lastTradeTime = rest.substr(0, rest.find(' '));
            }
        } else {
            // Joins with a blank, never a hyphen, and adds no zone, so a text that came with
            // either is not written back letter for letter, though it decodes to the same two
            // members.
            io.s(d.lastTradeTime.empty() ? c.expiry : c.expiry + " " + d.lastTradeTime);
        }
        io.d(c.strike);
        io.s(c.right);
        io.s(c.exchange);
        io.s(c.currency);
        io.s(c.localSymbol);
        io.s(d.marketName);
        io.s(c.tradingClass);
        io.i(c.conId);
        io.d(d.minTick);
        io.s(d.multiplier);
        io.s(d.orderTypes);
        io.s(d.validExchanges);
        io.i(d.priceMagnifier);
        io.i(d.underConId);
        io.su(d.longName);
        io.s(c.primaryExchange);
        io.s(d.contractMonth);
        io.s(d.industry);
        io.s(d.category);
        io.s(d.subcategory);
        io.s(d.timeZoneId);
        io.s(d.tradingHours);
        io.s(d.liquidHours);
        io.s(d.evRule);
        io.d(d.evMultiplier);
        fieldList(io, d.secIdList, [&](auto& p) { tagValueFields(io, p); });
        io.im(d.aggGroup);
        io.s(d.underSymbol);
        io.s(d.underSecType);
        io.s(d.marketRuleIds);
        io.s(d.realExpirationDate);
        io.s(d.stockType);
        io.q(d.minSize);
        io.q(d.sizeIncrement);
        io.q(d.suggestedSizeIncrement);
        // The multiplier travels once, through details.multiplier, and is copied so that code
        // holding just the contract has it too. The copy is limited to reading because encode
        // passes a const message. A sender has to fill details.multiplier, as summary.multiplier
        // is not looked at.
        if constexpr (IO::kReading) c.multiplier = d.multiplier;
    }
};

// A bond's details come in a layout of their own: no strike, right, multiplier or
// primary exchange; coupon, maturity and the rating fields instead.
struct BondContractData {
    // Shares ContractDetails with ContractData, so members without a place in this list, such as
    // expiry and timeZoneId, keep their defaults in a decoded bond.
    static constexpr int kId = 18;
    int reqId = 0;
    ContractDetails details;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        auto& d = m.details;
        auto& c = d.summary;
        io.i(m.reqId);
        io.s(c.symbol);
        io.s(c.secType);
        io.s(d.cusip);
        io.d(c.coupon);
        // "maturity", or "maturity time zone".
        if constexpr (IO::kReading) {
            // Only a blank separates here, not a hyphen as well. "20301115 12:00 US/Eastern" gives
            // maturity 20301115 and lastTradeTime 12:00; the third word is not kept, as this
            // layout has no field for a time zone.
            std::string text;
            io.s(text);
            const auto sp = text.find(' ');
            c.maturity = text.substr(0, sp);
            if (sp != std::string::npos) {
                const auto rest = text.substr(sp + 1);
                d.lastTradeTime = rest.substr(0, rest.find(' '));
            }
        } else {
            io.s(d.lastTradeTime.empty() ? c.maturity : c.maturity + " " + d.lastTradeTime);
        }
        io.s(c.issueDate);
        io.s(c.ratings);
        io.s(c.bondType);
        io.s(c.couponType);
        io.b(c.convertible);
        io.b(c.callable);
        io.b(c.putable);
        io.s(c.descAppend);
        io.s(c.exchange);
        io.s(c.currency);
        io.s(d.marketName);
        io.s(c.tradingClass);
        io.i(c.conId);
        io.d(d.minTick);
        io.s(d.orderTypes);
        io.s(d.validExchanges);
        io.s(d.nextOptionDate);
        io.s(d.nextOptionType);
        io.b(d.nextOptionPartial);
        io.s(d.notes);
        io.s(d.longName);
        io.s(d.evRule);
        io.d(d.evMultiplier);
        fieldList(io, d.secIdList, [&](auto& p) { tagValueFields(io, p); });
        io.im(d.aggGroup);
        io.s(d.marketRuleIds);
        io.q(d.minSize);
        io.q(d.sizeIncrement);
        io.q(d.suggestedSizeIncrement);
    }
};

// The order id comes ahead of the contract although it belongs to the execution, so the two
// records cannot be split into separate lists. exchange occurs twice, once in each record. In the
// TWS API a reqId of -1 marks a fill reported as it happened and not in answer to ReqExecutions.
struct ExecutionData {
    static constexpr int kId = 11;
    int reqId = -1;
    Contract contract;
    Execution execution;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        auto& c = m.contract;
        auto& e = m.execution;
        io.i(m.reqId);
        io.i(e.orderId);
        io.i(c.conId);
        io.s(c.symbol);
        io.s(c.secType);
        io.s(c.expiry);
        io.d(c.strike);
        io.s(c.right);
        io.s(c.multiplier);
        io.s(c.exchange);
        io.s(c.currency);
        io.s(c.localSymbol);
        io.s(c.tradingClass);
        io.s(e.execId);
        io.s(e.time);
        io.s(e.acctNumber);
        io.s(e.exchange);
        io.s(e.side);
        io.q(e.shares);
        io.d(e.price);
        io.l(e.permId);
        io.i(e.clientId);
        io.i(e.liquidation);
        io.q(e.cumQty);
        io.d(e.avgPrice);
        io.s(e.orderRef);
        io.s(e.evRule);
        io.du(e.evMultiplier);
        io.s(e.modelCode);
        io.i(e.lastLiquidity);
        io.b(e.pendingPriceRevision);
    }
};

// All accounts come in one string, separated by commas in the TWS API; splitting it is left to the
// receiver.
struct ManagedAccts {
    static constexpr int kId = 15;
    std::string accountsList;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.s(m.accountsList);
    }
};

// The defaults are the API's markers for a figure that was not computed. They differ because a
// delta can really be -1, so the greeks use -2 while volatility and prices, which are not negative
// here, use -1. Decoding passes the markers on as they are, and a receiver has to test for them.
struct TickOptionComputation {
    static constexpr int kId = 21;
    int tickerId = 0;
    int tickType = 0;
    int tickAttrib = 0;
    double impliedVol = -1, delta = -2, optPrice = -1, pvDividend = -1;
    double gamma = -2, vega = -2, theta = -2, undPrice = -1;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.i(m.tickerId);
        io.i(m.tickType);
        io.i(m.tickAttrib);
        io.d(m.impliedVol);
        io.d(m.delta);
        io.d(m.optPrice);
        io.d(m.pvDividend);
        io.d(m.gamma);
        io.d(m.vega);
        io.d(m.theta);
        io.d(m.undPrice);
    }
};

struct TickGeneric {
    static constexpr int kId = 45;
    int tickerId = 0;
    int tickType = 0;
    double value = 0;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(6);
        io.i(m.tickerId);
        io.i(m.tickType);
        io.d(m.value);
    }
};

// The same shape as TickGeneric but for the type of value, so only the message id tells a reader
// which of the two to decode.
struct TickString {
    static constexpr int kId = 46;
    int tickerId = 0;
    int tickType = 0;
    std::string value;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(6);
        io.i(m.tickerId);
        io.i(m.tickType);
        io.s(m.value);
    }
};

// In the TWS API this counts seconds since the Unix epoch; a 32-bit int would run out in 2038.
struct CurrentTime {
    static constexpr int kId = 49;
    long long time = 0;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.l(m.time);
    }
};

// Messages made of an id, a version and one request id or account.
template <int Id>
struct EndOf {
    // The reqId names the request whose rows are complete, so several can be open at once. An id
    // has to be looked up by direction: 64 is AccountSummaryEnd here and CancelPositions among the
    // messages a client sends.
    static constexpr int kId = Id;
    int reqId = 0;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.i(m.reqId);
    }
};
using ContractDataEnd = EndOf<52>;
using ExecutionDataEnd = EndOf<55>;
using TickSnapshotEnd = EndOf<57>;
using AccountSummaryEnd = EndOf<64>;

template <int Id>
struct PlainEnd {
    // With no request id, a receiver can match the end only by its type, to the listing of open
    // orders or of positions it has under way.
    static constexpr int kId = Id;
    template <class IO, class M>
    static void fields(IO& io, M&) {
        io.c(1);
    }
};
using OpenOrderEnd = PlainEnd<53>;
using PositionEnd = PlainEnd<62>;

// Names the account whose download is complete, as ReqAcctData gives no request id to refer to.
struct AcctDownloadEnd {
    static constexpr int kId = 54;
    std::string accountName;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.s(m.accountName);
    }
};

// This notice names the request it applies to, whereas ReqMarketDataType, which asks for a type,
// carries no request id.
struct MarketDataType {
    static constexpr int kId = 58;
    int reqId = 0;
    int marketDataType = 1;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.i(m.reqId);
        io.i(m.marketDataType);
    }
};

// execId is the only link to the fill: neither an order id nor a request id is sent. A receiver
// has to match it with Execution::execId, and needs to keep whichever of the two arrives first.
struct CommissionReportMsg {
    static constexpr int kId = 59;
    CommissionReport report;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        auto& r = m.report;
        io.c(1);
        io.s(r.execId);
        io.d(r.commission);
        io.s(r.currency);
        io.dm(r.realizedPNL);
        io.dm(r.yield);
        io.i(r.yieldRedemptionDate);
    }
};

// Rows carry no request id, so they belong to whatever ReqPositions is in force, and PositionEnd
// closes the first full set.
struct PositionData {
    static constexpr int kId = 61;
    std::string account;
    Contract contract;
    Decimal position = 0;
    double avgCost = 0;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        auto& c = m.contract;
        io.c(3);
        io.s(m.account);
        io.i(c.conId);
        io.s(c.symbol);
        io.s(c.secType);
        io.s(c.expiry);
        io.d(c.strike);
        io.s(c.right);
        io.s(c.multiplier);
        io.s(c.exchange);
        io.s(c.currency);
        io.s(c.localSymbol);
        io.s(c.tradingClass);
        io.q(m.position);
        io.d(m.avgCost);
    }
};

// One row holds a single tag for a single account, so a request for three tags over two accounts
// can bring six rows before AccountSummaryEnd.
struct AccountSummary {
    static constexpr int kId = 63;
    int reqId = 0;
    std::string account, tag, value, currency;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.c(1);
        io.i(m.reqId);
        io.s(m.account);
        io.s(m.tag);
        io.s(m.value);
        io.s(m.currency);
    }
};

struct TickReqParams {
    static constexpr int kId = 81;
    int tickerId = 0;
    double minTick = 0;
    std::string bboExchange;
    int snapshotPermissions = 0;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.i(m.tickerId);
        io.d(m.minTick);
        io.s(m.bboExchange);
        io.i(m.snapshotPermissions);
    }
};

// Tells the client that the ticks for reqId are to be had from another contract, conId at
// exchange. Nothing is redirected by itself; the client has to send a new ReqMktData for it.
struct RerouteMktDataReq {
    static constexpr int kId = 91;
    int reqId = 0;
    int conId = 0;
    std::string exchange;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.i(m.reqId);
        io.i(m.conId);
        io.s(m.exchange);
    }
};

// Two kinds of order id meet here. orderId is a long long, while apiOrderId is the int an API
// client uses and has meaning only together with apiClientId.
struct OrderBound {
    static constexpr int kId = 100;
    long long orderId = 0;
    int apiClientId = 0;
    int apiOrderId = 0;
    template <class IO, class M>
    static void fields(IO& io, M& m) {
        io.l(m.orderId);
        io.i(m.apiClientId);
        io.i(m.apiOrderId);
    }
};

} // namespace in

// A message with its id, as a frame ready to send.
template <class M>
std::string encode(const M& m) {
    // The id has to go first, as decode reads it before the fields. A NextValidId with orderId 7
    // thus starts with 9 and ends with 7. Calling frame on an rvalue gives up the writer, so w is
    // not to be used after it.
    FieldWriter w;
    w.i(M::kId);
    M::fields(w, m);
    return std::move(w).frame();
}

// Reads the fields of M from a reader positioned after the message id.
template <class M>
M decodeFields(FieldReader& r) {
    // m starts from M's member initialisers, so a field whose condition is not met keeps its
    // default. Fields beyond the last one listed stay unread in r.
    M m;
    M::fields(r, m);
    return m;
}

// Decodes a whole payload that must carry M's id. Throws DecodeError.
template <class M>
M decode(std::string_view payload) {
    FieldReader r(payload);
    // The id is compared before any field is read, because another message's fields might well
    // parse under M's layout and yield wrong values in silence. Code that has already taken the id
    // to choose a type calls decodeFields instead.
    long long id = 0;
    r.l(id);
    if (id != M::kId)
        throw DecodeError("message id " + std::to_string(id) + " where " + std::to_string(M::kId) +
                          " was expected");
    return decodeFields<M>(r);
}

// The server hello has no message id.
std::string encodeServerHello(const in::ServerHello& hello);
in::ServerHello decodeServerHello(std::string_view payload);

// The client hello: "API\0", then the length-prefixed "v<min>..<max>[ <options>]".
std::string encodeClientHello(int minVersion, int maxVersion, std::string_view options);

// "v100..193" gives 100 and 193, and "v178" gives 178 for both. After a successful parse 0 <=
// minVersion <= maxVersion <= 1000000 holds. Use the members only then: options is set before the
// numbers are checked, so a failed parse can leave it changed.
struct ClientHello {
    int minVersion = 0;
    int maxVersion = 0;
    std::string options;
};
// Parses the version text of a client hello ("v178", "v100..193", "v178..178 +PACEAPI").
bool parseClientHelloText(std::string_view text, ClientHello& out);

} // namespace tws
