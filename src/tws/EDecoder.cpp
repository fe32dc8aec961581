/*
 * Turns one message payload into EWrapper callbacks. dispatchMessage reads the leading id, and its
 * switch pairs that id with a message type and a lambda; run decodes the remaining fields into a
 * new object and only then calls the lambda, so a message that fails halfway never reaches the
 * wrapper. Decoding errors come back in the DispatchOutcome, whereas exceptions from the wrapper
 * pass through to the caller. Nothing is kept from one message to the next.
 */
#include "tws/EDecoder.h"

#include "tws/Messages.h"

namespace tws {

namespace {

// The size that a price tick implies, as a tick type of its own (-1: none).
int impliedSizeTickType(int priceTickType) {
    switch (priceTickType) {
    case 1:
        return 0; // bid
    case 2:
        return 3; // ask
    case 4:
        return 5; // last
    case 66:
        return 69; // delayed bid
    case 67:
        return 70; // delayed ask
    case 68:
        return 71; // delayed last
    // Prices without a size partner, such as CLOSE (9), end here. Callers must test for a negative
    // result, not for zero, because 0 is BID_SIZE.
    default:
        return -1;
    }
}

// Expects `r` to stand just behind the message id. M needs a static fields(reader, message) that
// throws DecodeError on a field it can't read.
template <class M, class Call>
DispatchOutcome run(FieldReader& r, long long id, Call call) {
    // A new object for each message, so no value carries over from the one before.
    M m;
    try {
        M::fields(r, m);
    } catch (const DecodeError& e) {
        return {DispatchResult::Bad, id, e.what()};
    }
    // Stands outside the try on purpose: an exception from the wrapper must not be taken for a bad
    // message, not even a DecodeError.
    call(m);
    return {DispatchResult::Done, id, {}};
}

} // namespace

// To add a message, give it a case that names its type and passes the fields to the callback in
// the callback's own order. Many neighbouring arguments share a type, so a swapped pair would
// still compile.
DispatchOutcome dispatchMessage(std::string_view payload, EWrapper& w) {
    FieldReader r(payload);
    long long id = 0;
    try {
        r.l(id);
    } catch (const DecodeError& e) {
        // No id could be read, so the outcome carries 0 and the text says that the id itself was
        // the problem.
        return {DispatchResult::Bad, 0, std::string("message id: ") + e.what()};
    }

    // The id is compared as a long long, so an oversized number can't wrap round to a known id.
    switch (id) {
    case in::TickPrice::kId:
        return run<in::TickPrice>(r, id, [&](const in::TickPrice& m) {
            w.tickPrice(m.tickerId, m.tickType, m.price, m.attrMask);
            const int sizeType = impliedSizeTickType(m.tickType);
            // One message can make two callbacks, price first: type 1 with size 300 gives
            // tickPrice for type 1, then tickSize for type 0 with 300. A size of 0 is passed on;
            // only an unset one is left out.
            if (sizeType >= 0 && m.size != UNSET_DECIMAL) w.tickSize(m.tickerId, sizeType, m.size);
        });
    case in::TickSize::kId:
        return run<in::TickSize>(
            r, id, [&](const in::TickSize& m) { w.tickSize(m.tickerId, m.tickType, m.size); });
    case in::OrderStatus::kId:
        return run<in::OrderStatus>(r, id, [&](const in::OrderStatus& m) {
            // filled and remaining are both Decimal, and the prices and ids around them convert
            // silently, so check the order against EWrapper::orderStatus when changing it.
            w.orderStatus(m.orderId, m.status, m.filled, m.remaining, m.avgFillPrice, m.permId,
                          m.parentId, m.lastFillPrice, m.clientId, m.whyHeld, m.mktCapPrice);
        });
    case in::ErrMsg::kId:
        return run<in::ErrMsg>(r, id, [&](const in::ErrMsg& m) {
            // The plain case is kept apart so that the text arrives unchanged, without a trailing
            // blank.
            if (m.advancedOrderRejectJson.empty())
                w.error(m.id, m.errorCode, m.errorMsg);
            else
                w.error(m.id, m.errorCode, m.errorMsg + " " + m.advancedOrderRejectJson);
        });
    case in::OpenOrder::kId:
        return run<in::OpenOrder>(r, id, [&](const in::OpenOrder& m) {
            // The callback's separate id argument is taken from the decoded order, so the two
            // always agree.
            w.openOrder(m.order.orderId, m.contract, m.order, m.state);
        });
    case in::AcctValue::kId:
        return run<in::AcctValue>(r, id, [&](const in::AcctValue& m) {
            w.updateAccountValue(m.key, m.value, m.currency, m.accountName);
        });
    case in::PortfolioValue::kId:
        return run<in::PortfolioValue>(r, id, [&](const in::PortfolioValue& m) {
            w.updatePortfolio(m.contract, m.position, m.marketPrice, m.marketValue, m.averageCost,
                              m.unrealizedPNL, m.realizedPNL, m.accountName);
        });
    case in::AcctUpdateTime::kId:
        return run<in::AcctUpdateTime>(
            r, id, [&](const in::AcctUpdateTime& m) { w.updateAccountTime(m.timeStamp); });
    case in::NextValidId::kId:
        return run<in::NextValidId>(r, id,
                                    [&](const in::NextValidId& m) { w.nextValidId(m.orderId); });
    case in::ContractData::kId:
        return run<in::ContractData>(
            r, id, [&](const in::ContractData& m) { w.contractDetails(m.reqId, m.details); });
    case in::BondContractData::kId:
        // Carries the same ContractDetails type as ContractData but has its own callback, so a
        // wrapper that handles only contractDetails doesn't see bonds.
        return run<in::BondContractData>(r, id, [&](const in::BondContractData& m) {
            w.bondContractDetails(m.reqId, m.details);
        });
    case in::ExecutionData::kId:
        return run<in::ExecutionData>(r, id, [&](const in::ExecutionData& m) {
            w.execDetails(m.reqId, m.contract, m.execution);
        });
    case in::ManagedAccts::kId:
        return run<in::ManagedAccts>(
            r, id, [&](const in::ManagedAccts& m) { w.managedAccounts(m.accountsList); });
    case in::TickOptionComputation::kId:
        return run<in::TickOptionComputation>(r, id, [&](const in::TickOptionComputation& m) {
            // Eight doubles in a row: impliedVol, delta, optPrice, pvDividend, gamma, vega, theta,
            // undPrice. The compiler can't notice if two of them change places.
            w.tickOptionComputation(m.tickerId, m.tickType, m.tickAttrib, m.impliedVol, m.delta,
                                    m.optPrice, m.pvDividend, m.gamma, m.vega, m.theta, m.undPrice);
        });
    case in::TickGeneric::kId:
        return run<in::TickGeneric>(r, id, [&](const in::TickGeneric& m) {
            w.tickGeneric(m.tickerId, m.tickType, m.value);
        });
    case in::TickString::kId:
        return run<in::TickString>(
            r, id, [&](const in::TickString& m) { w.tickString(m.tickerId, m.tickType, m.value); });
    case in::CurrentTime::kId:
        return run<in::CurrentTime>(r, id,
                                    [&](const in::CurrentTime& m) { w.currentTime(m.time); });
    case in::ContractDataEnd::kId:
        return run<in::ContractDataEnd>(
            r, id, [&](const in::ContractDataEnd& m) { w.contractDetailsEnd(m.reqId); });
    case in::OpenOrderEnd::kId:
        // The lambda ignores the message, but run still decodes it first, so a malformed one gives
        // Bad instead of a false end of the list.
        return run<in::OpenOrderEnd>(r, id, [&](const in::OpenOrderEnd&) { w.openOrderEnd(); });
    case in::AcctDownloadEnd::kId:
        return run<in::AcctDownloadEnd>(
            r, id, [&](const in::AcctDownloadEnd& m) { w.accountDownloadEnd(m.accountName); });
    case in::ExecutionDataEnd::kId:
        return run<in::ExecutionDataEnd>(
            r, id, [&](const in::ExecutionDataEnd& m) { w.execDetailsEnd(m.reqId); });
    case in::TickSnapshotEnd::kId:
        return run<in::TickSnapshotEnd>(
            r, id, [&](const in::TickSnapshotEnd& m) { w.tickSnapshotEnd(m.reqId); });
    case in::MarketDataType::kId:
        return run<in::MarketDataType>(r, id, [&](const in::MarketDataType& m) {
            w.marketDataType(m.reqId, m.marketDataType);
        });
    case in::CommissionReportMsg::kId:
        return run<in::CommissionReportMsg>(
            r, id, [&](const in::CommissionReportMsg& m) { w.commissionReport(m.report); });
    case in::PositionData::kId:
        return run<in::PositionData>(r, id, [&](const in::PositionData& m) {
            w.position(m.account, m.contract, m.position, m.avgCost);
        });
    case in::PositionEnd::kId:
        return run<in::PositionEnd>(r, id, [&](const in::PositionEnd&) { w.positionEnd(); });
    case in::AccountSummary::kId:
        return run<in::AccountSummary>(r, id, [&](const in::AccountSummary& m) {
            w.accountSummary(m.reqId, m.account, m.tag, m.value, m.currency);
        });
    case in::AccountSummaryEnd::kId:
        return run<in::AccountSummaryEnd>(
            r, id, [&](const in::AccountSummaryEnd& m) { w.accountSummaryEnd(m.reqId); });
    case in::TickReqParams::kId:
        return run<in::TickReqParams>(r, id, [&](const in::TickReqParams& m) {
            w.tickReqParams(m.tickerId, m.minTick, m.bboExchange, m.snapshotPermissions);
        });
    case in::RerouteMktDataReq::kId:
        return run<in::RerouteMktDataReq>(r, id, [&](const in::RerouteMktDataReq& m) {
            w.rerouteMktDataReq(m.reqId, m.conId, m.exchange);
        });
    case in::OrderBound::kId:
        return run<in::OrderBound>(r, id, [&](const in::OrderBound& m) {
            // The callback takes orderId as a long long and apiOrderId as an int; don't narrow the
            // first to match the second.
            w.orderBound(m.orderId, m.apiClientId, m.apiOrderId);
        });
    default:
        // The remaining fields stay unread. That doesn't disturb the stream, because the caller
        // has already cut this payload out by its length and goes on with the next frame.
        return {DispatchResult::Unknown, id, {}};
    }
}

} // namespace tws
