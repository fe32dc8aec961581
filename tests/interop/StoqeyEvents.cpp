/*
 * Predicts, as JSON, the events that @stoqey/ib would emit for an encoded TWS message, and
 * compares such JSON values. stoqeyEventsFor takes the message id from the front of the payload,
 * decodes the payload into the matching struct and passes its fields through small reader helpers
 * that settle whether an unset value becomes 0, false or null. Where the decoded struct no longer
 * has the exact text that was sent, the raw field is read from the payload again. The server's
 * hello has its own entry point, stoqeyServerEvent. compareJson walks two JSON trees and appends
 * the differences to a list; no state is kept between calls.
 */
#include "StoqeyEvents.h"

#include "tws/Messages.h"
#include "tws/Wire.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

namespace interop {

namespace {

namespace in = tws::in;

// ---- values as @stoqey/ib represents them -------------------------------------------------
// Our decoder reads an empty double field as 0 (like @stoqey/ib's readDouble) or as unset
// (like its readDoubleOrUndefined), an empty quantity as unset and an empty optional integer
// as unset. Each helper below is named after the reader @stoqey/ib uses for the field.

// readDouble: an empty field gives 0; only the DBL_MAX text gives undefined.
Json readDouble(double v) {
    // An unset v gives 0 whichever text it was decoded from. A field where unset has to stay
    // visible needs notAvailableWhenUnset or readDoubleOrUndefined instead.
    return tws::isUnset(v) ? Json(0.0) : Json(v);
}

// A double that means "not available" when unset. TWS writes such a value as the DBL_MAX
// text, which @stoqey/ib's readDouble turns into undefined; written as an empty field it
// would come out as 0.
Json notAvailableWhenUnset(double v) {
    // Json() is null and stands for JavaScript's undefined throughout. compareJson treats null and
    // 0 as different, so the choice between this helper and readDouble decides whether a
    // comparison passes.
    return tws::isUnset(v) ? Json() : Json(v);
}

// readDoubleOrUndefined: an empty field (or DBL_MAX) gives undefined.
Json readDoubleOrUndefined(double v) {
    return tws::isUnset(v) ? Json() : Json(v);
}

// readDecimal: an empty field gives undefined.
Json readDecimal(tws::Decimal v) {
    // A quantity of 0 that was really sent stays 0; null is kept for the unset one.
    return tws::isUnset(v) ? Json() : Json(v);
}

// readInt on a field we write as an optional integer: empty gives 0.
Json readInt(int v) {
    // Unset and a real 0 can't be told apart after this, unlike with readIntOrUndefined.
    return tws::isUnset(v) ? Json(0) : Json(v);
}

// readIntOrUndefined: empty or 2147483647 gives undefined.
Json readIntOrUndefined(int v) {
    return tws::isUnset(v) ? Json() : Json(v);
}

// readBool on an optional integer: empty gives false, otherwise any non-zero value is true.
Json readBool(int v) {
    // The unset test is needed because an unset integer is itself non-zero (2147483647) and would
    // otherwise read as true.
    return Json(!tws::isUnset(v) && v != 0);
}

// A margin text of OPEN_ORDER, read with readDoubleOrUndefined.
Json marginText(const std::string& text) {
    double v = 0;
    // Null covers three cases: an empty text, a text that isn't a number, and a number that means
    // unset. v is looked at only after parseDouble has succeeded, so its starting 0 can't leak out
    // as a margin.
    if (text.empty() || !tws::parseDouble(text, v) || tws::isUnset(v)) return Json();
    return Json(v);
}

// Only "C" and "P" pass @stoqey/ib's option-type check; anything else becomes undefined.
Json optionRight(const std::string& right) {
    // The match is exact and case-sensitive: "C" stays "C", while "CALL", "c" and an empty text
    // all give null.
    return right == "C" || right == "P" ? Json(right) : Json();
}

// @stoqey/ib keeps a multiplier as a number: an empty text gives 0.
Json multiplierNumber(const std::string& text) {
    double v = 0;
    // Empty is tested before parsing because it must not end like an unreadable text: "" gives 0,
    // "100" gives 100 and "abc" gives null.
    if (text.empty()) return Json(0.0);
    if (!tws::parseDouble(text, v)) return Json(); // NaN, which JSON writes as null
    return Json(v);
}

// JavaScript's parseInt: the leading integer of a text, NaN (null) when there is none.
Json parseIntText(std::string_view text) {
    // For " -12.5" the space is skipped and start is 1, the sign moves k to 2, and the digits end
    // at the '.' with k at 4, so "-12" is parsed and the rest is ignored. In the same way "0.01"
    // gives 0.
    std::size_t k = 0;
    // The cast matters: std::isspace and std::isdigit are undefined for a negative char, which a
    // byte above 127 can be.
    while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k])))
        ++k;
    const std::size_t start = k;
    if (k < text.size() && (text[k] == '-' || text[k] == '+')) ++k;
    // Remembers where the digits should begin, after any sign. If k hasn't moved from here after
    // the next loop there was no digit, so "", "-" and "abc" all give null.
    const std::size_t digits = k;
    while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])))
        ++k;
    if (k == digits) return Json();
    long long v = 0;
    std::string s(text.substr(start, k - start));
    // At least one digit was found, so s isn't empty and s[0] exists. The plus is dropped so that
    // parseInt64 gets plain digits or a leading minus.
    if (s[0] == '+') s.erase(0, 1);
    if (!tws::parseInt64(s, v)) return Json();
    return Json(v);
}

// Splits a payload into its field texts, with the message id as entry 0. It serves the values
// whose original spelling matters, which the decoded struct may not keep. Callers pick an entry by
// its position, so a change in the order of the fields has to be followed there. The strings are
// copies and outlive the payload.
std::vector<std::string> rawFields(std::string_view payload) {
    std::vector<std::string> out;
    tws::FieldReader r(payload);
    while (!r.atEnd())
        out.emplace_back(r.next());
    return out;
}

// Gives {"event": name, "args": [...]}. The arguments are matched by position and count in
// compareJson, so an undefined argument has to be passed as a null Json and not left out.
Json event(const char* name, std::vector<Json> args) {
    return Json::object({{"event", name}, {"args", Json::array(std::move(args))}});
}

// ---- messages -------------------------------------------------------------------------

Json portfolioContract(const tws::Contract& c) {
    // Has primaryExch where orderContract has exchange; the other keys and their readers are the
    // same, so a change to a shared field usually belongs in both.
    return Json::object({
        {"conId", c.conId},
        {"symbol", c.symbol},
        {"secType", c.secType},
        {"lastTradeDateOrContractMonth", c.expiry},
        {"strike", readDouble(c.strike)},
        {"right", optionRight(c.right)},
        {"multiplier", multiplierNumber(c.multiplier)},
        {"primaryExch", c.primaryExchange},
        {"currency", c.currency},
        {"localSymbol", c.localSymbol},
        {"tradingClass", c.tradingClass},
    });
}

// The contract of OPEN_ORDER and EXECUTION_DATA: an exchange, no primary exchange.
Json orderContract(const tws::Contract& c) {
    // An unset strike becomes 0 here, as does an empty multiplier, while a right other than "C" or
    // "P" becomes null.
    return Json::object({
        {"conId", c.conId},
        {"symbol", c.symbol},
        {"secType", c.secType},
        {"lastTradeDateOrContractMonth", c.expiry},
        {"strike", readDouble(c.strike)},
        {"right", optionRight(c.right)},
        {"multiplier", multiplierNumber(c.multiplier)},
        {"exchange", c.exchange},
        {"currency", c.currency},
        {"localSymbol", c.localSymbol},
        {"tradingClass", c.tradingClass},
    });
}

// The helper chosen for each field carries the meaning: an unset lmtPrice becomes null, but an
// unset discretionaryAmt or volatilityType becomes 0. Fields passed without a helper go out
// exactly as decoded. Swapping one helper for another changes the expected event even though the
// order itself is the same.
Json openOrderOrder(const tws::Order& o) {
    // continuousUpdate is written as 1 or 0 and not as a bool because compareJson also compares
    // the kind of a value: true and 1 would count as different.
    return Json::object({
        {"orderId", o.orderId},
        {"action", o.action},
        {"totalQuantity", readDecimal(o.totalQuantity)},
        {"orderType", o.orderType},
        {"lmtPrice", readDoubleOrUndefined(o.lmtPrice)},
        {"auxPrice", readDoubleOrUndefined(o.auxPrice)},
        {"tif", o.tif},
        {"ocaGroup", o.ocaGroup},
        {"account", o.account},
        {"openClose", o.openClose},
        {"origin", o.origin},
        {"orderRef", o.orderRef},
        {"clientId", o.clientId},
        {"permId", o.permId},
        {"outsideRth", o.outsideRth},
        {"hidden", o.hidden},
        {"discretionaryAmt", readDouble(o.discretionaryAmt)},
        {"goodAfterTime", o.goodAfterTime},
        {"faGroup", o.faGroup},
        {"faMethod", o.faMethod},
        {"faPercentage", o.faPercentage},
        {"modelCode", o.modelCode},
        {"goodTillDate", o.goodTillDate},
        {"rule80A", o.rule80A},
        {"percentOffset", readDoubleOrUndefined(o.percentOffset)},
        {"settlingFirm", o.settlingFirm},
        {"shortSaleSlot", o.shortSaleSlot},
        {"designatedLocation", o.designatedLocation},
        {"exemptCode", o.exemptCode},
        {"auctionStrategy", o.auctionStrategy},
        {"startingPrice", readDoubleOrUndefined(o.startingPrice)},
        {"displaySize", readIntOrUndefined(o.displaySize)},
        {"blockOrder", o.blockOrder},
        {"sweepToFill", o.sweepToFill},
        {"allOrNone", o.allOrNone},
        {"minQty", readIntOrUndefined(o.minQty)},
        {"ocaType", o.ocaType},
        {"eTradeOnly", o.eTradeOnly},
        {"firmQuoteOnly", o.firmQuoteOnly},
        {"parentId", o.parentId},
        {"triggerMethod", o.triggerMethod},
        {"volatility", readDoubleOrUndefined(o.volatility)},
        {"volatilityType", readInt(o.volatilityType)},
        {"deltaNeutralOrderType", o.deltaNeutralOrderType},
        {"deltaNeutralOpenClose", o.deltaNeutralOpenClose},
        {"continuousUpdate", o.continuousUpdate ? 1 : 0},
        {"referencePriceType", readInt(o.referencePriceType)},
        {"trailStopPrice", readDoubleOrUndefined(o.trailStopPrice)},
        {"trailingPercent", readDoubleOrUndefined(o.trailingPercent)},
        {"clearingAccount", o.clearingAccount},
        {"clearingIntent", o.clearingIntent},
        {"notHeld", o.notHeld},
        {"algoStrategy", o.algoStrategy},
        {"solicited", o.solicited},
        {"whatIf", o.whatIf},
        {"randomizeSize", o.randomizeSize},
        {"randomizePrice", o.randomizePrice},
        {"adjustedOrderType", o.adjustedOrderType},
        {"triggerPrice", readDoubleOrUndefined(o.triggerPrice)},
        {"lmtPriceOffset", readDoubleOrUndefined(o.lmtPriceOffset)},
        {"adjustedStopPrice", readDoubleOrUndefined(o.adjustedStopPrice)},
        {"adjustedStopLimitPrice", readDoubleOrUndefined(o.adjustedStopLimitPrice)},
        {"adjustedTrailingAmount", readDoubleOrUndefined(o.adjustedTrailingAmount)},
        {"adjustableTrailingUnit", o.adjustableTrailingUnit},
        {"cashQty", readDoubleOrUndefined(o.cashQty)},
        {"dontUseAutoPriceForHedge", o.dontUseAutoPriceForHedge},
        {"isOmsContainer", o.isOmsContainer},
        {"discretionaryUpToLimitPrice", o.discretionaryUpToLimitPrice},
        {"usePriceMgmtAlgo", readBool(o.usePriceMgmtAlgo)},
        {"duration", readInt(o.duration)},
        {"postToAts", readIntOrUndefined(o.postToAts)},
        {"autoCancelParent", o.autoCancelParent},
        // The last fields of the message: right only if every field before them was read
        // where it was written.
        {"minTradeQty", readIntOrUndefined(o.minTradeQty)},
        {"minCompeteSize", readIntOrUndefined(o.minCompeteSize)},
        {"competeAgainstBestOffset", readDoubleOrUndefined(o.competeAgainstBestOffset)},
        {"midOffsetAtWhole", readDoubleOrUndefined(o.midOffsetAtWhole)},
        {"midOffsetAtHalf", readDoubleOrUndefined(o.midOffsetAtHalf)},
    });
}

// The margins are held as text and go through marginText, while the commissions are already
// doubles. Both end as a number, or as null when nothing was given. An empty status or warning
// stays an empty text.
Json openOrderState(const tws::OrderState& s) {
    return Json::object({
        {"status", s.status},
        {"initMarginBefore", marginText(s.initMarginBefore)},
        {"maintMarginBefore", marginText(s.maintMarginBefore)},
        {"equityWithLoanBefore", marginText(s.equityWithLoanBefore)},
        {"initMarginChange", marginText(s.initMarginChange)},
        {"maintMarginChange", marginText(s.maintMarginChange)},
        {"equityWithLoanChange", marginText(s.equityWithLoanChange)},
        {"initMarginAfter", marginText(s.initMarginAfter)},
        {"maintMarginAfter", marginText(s.maintMarginAfter)},
        {"equityWithLoanAfter", marginText(s.equityWithLoanAfter)},
        {"commission", readDoubleOrUndefined(s.commission)},
        {"minCommission", readDoubleOrUndefined(s.minCommission)},
        {"maxCommission", readDoubleOrUndefined(s.maxCommission)},
        {"commissionCurrency", s.commissionCurrency},
        {"warningText", s.warningText},
    });
}

// rawExpiry is the expiry field as it was sent. It is passed in separately, and c.expiry isn't
// used, because the rules below depend on the exact text, including any time that follows the
// date.
Json contractDetails(const in::ContractData& m, const std::string& rawExpiry) {
    const auto& d = m.details;
    const auto& c = d.summary;
    // @stoqey/ib splits "date time" with String.split("\\s+"), which looks for the literal
    // text \s+ rather than white space: a date with a time stays whole and no last trade
    // time is set. Only a date joined to its time by '-' is taken apart.
    Json expiry;
    // Both values start as null and are set only when there is something to report: an empty
    // rawExpiry leaves them both null, not empty texts.
    Json lastTradeTime;
    // "20250620-08:30:00-CST" gives the expiry "20250620" and the time "08:30:00"; the part after
    // the second dash is dropped. "20250620 08:30:00 CST" has no dash and is kept whole. A dash in
    // first place doesn't count as a separator, since the date before it would be empty.
    if (const auto dash = rawExpiry.find('-'); dash != std::string::npos && dash > 0) {
        expiry = rawExpiry.substr(0, dash);
        const auto rest = rawExpiry.substr(dash + 1);
        // Without a second dash, find returns npos and substr then takes everything that is left.
        lastTradeTime = rest.substr(0, rest.find('-'));
    } else if (!rawExpiry.empty()) {
        expiry = rawExpiry;
    }
    // The pairs keep their order, which matters because compareJson matches array items by index.
    std::vector<Json> secIds;
    for (const auto& [tag, value] : d.secIdList)
        secIds.push_back(Json::object({{"tag", tag}, {"value", value}}));
    // The multiplier is taken from the details d, while the other contract fields come from its
    // summary c. Apart from that, the contract is nested under its own key and the remaining
    // values sit beside it.
    return Json::object({
        {"contract", Json::object({
                         {"symbol", c.symbol},
                         {"secType", c.secType},
                         {"lastTradeDateOrContractMonth", expiry},
                         {"strike", readDouble(c.strike)},
                         {"right", optionRight(c.right)},
                         {"exchange", c.exchange},
                         {"currency", c.currency},
                         {"localSymbol", c.localSymbol},
                         {"tradingClass", c.tradingClass},
                         {"conId", c.conId},
                         {"multiplier", multiplierNumber(d.multiplier)},
                         {"primaryExch", c.primaryExchange},
                     })},
        {"lastTradeTime", lastTradeTime},
        {"marketName", d.marketName},
        {"minTick", readDouble(d.minTick)},
        {"orderTypes", d.orderTypes},
        {"validExchanges", d.validExchanges},
        {"priceMagnifier", d.priceMagnifier},
        {"underConId", d.underConId},
        {"longName", d.longName},
        {"contractMonth", d.contractMonth},
        {"industry", d.industry},
        {"category", d.category},
        {"subcategory", d.subcategory},
        {"timeZoneId", d.timeZoneId},
        {"tradingHours", d.tradingHours},
        {"liquidHours", d.liquidHours},
        {"evRule", d.evRule},
        {"evMultiplier", readDouble(d.evMultiplier)},
        // A count of 0 leaves the list unset.
        {"secIdList", secIds.empty() ? Json() : Json::array(std::move(secIds))},
        {"aggGroup", Json(d.aggGroup)}, // unset travels as 2147483647, as from TWS
        {"underSymbol", d.underSymbol},
        {"underSecType", d.underSecType},
        {"marketRuleIds", d.marketRuleIds},
        {"realExpirationDate", d.realExpirationDate},
        {"stockType", d.stockType},
        {"minSize", readDecimal(d.minSize)},
        {"sizeIncrement", readDecimal(d.sizeIncrement)},
        {"suggestedSizeIncrement", readDecimal(d.suggestedSizeIncrement)},
    });
}

// The size tick @stoqey/ib derives from a price tick. Its test of the derived type is
// "if (sizeTickType)", so BID_SIZE, whose type is 0, is never derived.
int impliedSizeTick(int priceTick) {
    // A result of 0 tells stoqeyEventsFor to add no size event. For instance, 4 gives 5, while a
    // price tick with no case here, such as 1, gives 0.
    switch (priceTick) {
    case 2:
        return 3; // ASK -> ASK_SIZE
    case 4:
        return 5; // LAST -> LAST_SIZE
    case 66:
        return 69; // DELAYED_BID -> DELAYED_BID_SIZE
    case 67:
        return 70;
    case 68:
        return 71;
    default:
        return 0;
    }
}

int messageId(std::string_view payload) {
    // The id is the text before the first NUL. If there is no NUL, find returns npos and the whole
    // payload is tried as the id. An empty or non-numeric text throws, so the starting -1 isn't
    // returned for it.
    long long id = -1;
    if (!tws::parseInt64(payload.substr(0, payload.find('\0')), id))
        throw tws::DecodeError("no message id");
    return static_cast<int>(id);
}

} // namespace

// The payload must begin with the message id. The result lists the events in the order they are
// emitted: one for most messages, and one or two for a price tick. An id without a case throws
// std::invalid_argument, and errors from decoding pass through to the caller.
std::vector<Json> stoqeyEventsFor(std::string_view payload) {
    switch (messageId(payload)) {
    case in::TickPrice::kId: {
        const auto m = tws::decode<in::TickPrice>(payload);
        // Below version 3 the last argument is null, not false, which keeps "not sent" apart from
        // "sent with no bit set". From version 3 on, any set bit in the mask makes it true.
        std::vector<Json> out{
            event("tickPrice", {m.tickerId, m.tickType, readDouble(m.price),
                                m.version >= 3 ? Json(m.attrMask != 0) : Json()})};
        // One price message can carry a size too, from version 2 on. A version 2 message with
        // price tick 4 gives tickPrice and then tickSize with type 5; in version 1 the same tick
        // gives tickPrice alone.
        const int sizeTick = m.version >= 2 ? impliedSizeTick(m.tickType) : 0;
        if (sizeTick != 0)
            out.push_back(event("tickSize", {m.tickerId, sizeTick, readDecimal(m.size)}));
        return out;
    }
    case in::TickSize::kId: {
        const auto m = tws::decode<in::TickSize>(payload);
        return {event("tickSize", {m.tickerId, m.tickType, readDecimal(m.size)})};
    }
    case in::OrderStatus::kId: {
        const auto m = tws::decode<in::OrderStatus>(payload);
        // Unset filled and remaining quantities come out as null, but unset prices come out as 0.
        // The arguments stand in the order of the event's parameters.
        return {event("orderStatus", {m.orderId, m.status, readDecimal(m.filled),
                                      readDecimal(m.remaining), readDouble(m.avgFillPrice),
                                      m.permId, m.parentId, readDouble(m.lastFillPrice), m.clientId,
                                      m.whyHeld, readDouble(m.mktCapPrice)})};
    }
    case in::ErrMsg::kId: {
        const auto m = tws::decode<in::ErrMsg>(payload);
        // An id of -1 makes a notice: an "info" event without the id.
        if (m.id == -1) return {event("info", {m.errorMsg, m.errorCode})};
        Json reject;
        // Without any reject text the argument stays null. A text that can't be parsed is passed
        // on as a string with a prefix, so that it shows up in a comparison and isn't mistaken for
        // an absent one.
        if (!m.advancedOrderRejectJson.empty()) {
            auto parsed = Json::parse(m.advancedOrderRejectJson);
            reject = parsed ? *parsed : Json("unreadable JSON: " + m.advancedOrderRejectJson);
        }
        // Here the message is wrapped in an object and the id follows the code, whereas the info
        // event above passes the bare text and no id.
        return {
            event("error", {Json::object({{"message", m.errorMsg}}), m.errorCode, m.id, reject})};
    }
    case in::OpenOrder::kId: {
        const auto m = tws::decode<in::OpenOrder>(payload);
        return {event("openOrder", {m.order.orderId, orderContract(m.contract),
                                    openOrderOrder(m.order), openOrderState(m.state)})};
    }
    case in::AcctValue::kId: {
        const auto m = tws::decode<in::AcctValue>(payload);
        return {event("updateAccountValue", {m.key, m.value, m.currency, m.accountName})};
    }
    case in::PortfolioValue::kId: {
        const auto m = tws::decode<in::PortfolioValue>(payload);
        // An unset position is null, while the unset prices and profit figures are 0.
        return {event("updatePortfolio", {portfolioContract(m.contract), readDecimal(m.position),
                                          readDouble(m.marketPrice), readDouble(m.marketValue),
                                          readDouble(m.averageCost), readDouble(m.unrealizedPNL),
                                          readDouble(m.realizedPNL), m.accountName})};
    }
    case in::AcctUpdateTime::kId:
        return {event("updateAccountTime", {tws::decode<in::AcctUpdateTime>(payload).timeStamp})};
    case in::NextValidId::kId:
        return {event("nextValidId", {tws::decode<in::NextValidId>(payload).orderId})};
    case in::ContractData::kId: {
        const auto m = tws::decode<in::ContractData>(payload);
        // Entry 4 is the expiry, counting the message id as entry 0. The index is fixed, so it
        // must be adapted if a field is ever added or removed before the expiry.
        return {event("contractDetails", {m.reqId, contractDetails(m, rawFields(payload)[4])})};
    }
    case in::BondContractData::kId: {
        // The fields that place the rest: a slip anywhere would move the last ones.
        const auto m = tws::decode<in::BondContractData>(payload);
        // coupon, maturity, bondType and descAppend are stored on the contract summary c, but the
        // event has them on the details object, beside the contract and not inside it.
        const auto& d = m.details;
        const auto& c = d.summary;
        return {
            event("bondContractDetails",
                  {m.reqId, Json::object({
                                {"contract", Json::object({{"symbol", c.symbol},
                                                           {"secType", c.secType},
                                                           {"exchange", c.exchange},
                                                           {"currency", c.currency},
                                                           {"tradingClass", c.tradingClass},
                                                           {"conId", c.conId}})},
                                {"cusip", d.cusip},
                                {"coupon", readDouble(c.coupon)},
                                {"maturity", c.maturity},
                                {"bondType", c.bondType},
                                {"descAppend", c.descAppend},
                                {"minTick", readDouble(d.minTick)},
                                {"validExchanges", d.validExchanges},
                                {"longName", d.longName},
                                {"marketRuleIds", d.marketRuleIds},
                                {"minSize", readDecimal(d.minSize)},
                                {"suggestedSizeIncrement", readDecimal(d.suggestedSizeIncrement)},
                            })})};
    }
    case in::ExecutionData::kId: {
        const auto m = tws::decode<in::ExecutionData>(payload);
        // The contract's exchange and the execution's own exchange are separate values, and both
        // are reported.
        const auto& e = m.execution;
        return {
            event("execDetails", {m.reqId, orderContract(m.contract),
                                  Json::object({
                                      {"orderId", e.orderId},
                                      {"execId", e.execId},
                                      {"time", e.time},
                                      {"acctNumber", e.acctNumber},
                                      {"exchange", e.exchange},
                                      {"side", e.side},
                                      {"shares", readDecimal(e.shares)},
                                      {"price", readDouble(e.price)},
                                      {"permId", e.permId},
                                      {"clientId", e.clientId},
                                      {"liquidation", e.liquidation},
                                      {"cumQty", readDecimal(e.cumQty)},
                                      {"avgPrice", readDouble(e.avgPrice)},
                                      {"orderRef", e.orderRef},
                                      {"evRule", e.evRule},
                                      // TWS itself leaves it empty: 0, as for the official readers.
                                      {"evMultiplier", readDouble(e.evMultiplier)},
                                      {"modelCode", e.modelCode},
                                      {"lastLiquidity", e.lastLiquidity},
                                      {"pendingPriceRevision", e.pendingPriceRevision},
                                  })})};
    }
    case in::ManagedAccts::kId:
        return {event("managedAccounts", {tws::decode<in::ManagedAccts>(payload).accountsList})};
    case in::CurrentTime::kId:
        return {event("currentTime", {tws::decode<in::CurrentTime>(payload).time})};
    case in::ContractDataEnd::kId:
        return {event("contractDetailsEnd", {tws::decode<in::ContractDataEnd>(payload).reqId})};
    // The message has no values to pass on. It is decoded all the same, so that an exception from
    // decode reaches the caller here as it does for the other messages.
    case in::OpenOrderEnd::kId:
        (void)tws::decode<in::OpenOrderEnd>(payload);
        return {event("openOrderEnd", {})};
    case in::AcctDownloadEnd::kId:
        return {
            event("accountDownloadEnd", {tws::decode<in::AcctDownloadEnd>(payload).accountName})};
    case in::MarketDataType::kId: {
        const auto m = tws::decode<in::MarketDataType>(payload);
        return {event("marketDataType", {m.reqId, m.marketDataType})};
    }
    case in::CommissionReportMsg::kId: {
        const auto r = tws::decode<in::CommissionReportMsg>(payload).report;
        // An unset commission becomes 0, but an unset realizedPNL or yield becomes null, since
        // these two mean "not available" when unset.
        return {event("commissionReport", {Json::object({
                                              {"execId", r.execId},
                                              {"commission", readDouble(r.commission)},
                                              {"currency", r.currency},
                                              {"realizedPNL", notAvailableWhenUnset(r.realizedPNL)},
                                              {"yield", notAvailableWhenUnset(r.yield)},
                                              {"yieldRedemptionDate", r.yieldRedemptionDate},
                                          })})};
    }
    case in::TickReqParams::kId: {
        // minTick is taken from raw entry 2 because the result depends on how the number was
        // spelled: "1e-05" gives 1, as the digits stop at the 'e', though converting the decoded
        // double to an integer would give 0.
        const auto m = tws::decode<in::TickReqParams>(payload);
        // @stoqey/ib reads minTick with parseInt: 0.01 becomes 0.
        return {event("tickReqParams", {m.tickerId, parseIntText(rawFields(payload)[2]),
                                        m.bboExchange, m.snapshotPermissions})};
    }
    default:
        // Throwing keeps an unmapped message from looking like one that emits no events, which an
        // empty list would suggest.
        throw std::invalid_argument("message " + std::to_string(messageId(payload)) +
                                    " is not mapped to @stoqey/ib's events");
    }
}

// The hello is decoded by its own function and not chosen by a message id, so it can't go through
// stoqeyEventsFor. The event has the same shape as the others and can be compared in the same way.
Json stoqeyServerEvent(std::string_view helloPayload) {
    const auto hello = tws::decodeServerHello(helloPayload);
    return event("server", {hello.serverVersion, hello.connectionTime});
}

// Appends to out without clearing it, so several comparisons can share one list; nothing added
// means no difference was found. The path grows with the recursion: starting from an empty path,
// it becomes "args", then "args[1]", then "args[1].strike".
void compareJson(const Json& want, const Json& got, const std::string& path,
                 std::vector<JsonDifference>& out) {
    using Kind = Json::Kind;
    if (want.kind() == Kind::Object && got.kind() == Kind::Object) {
        // Only the keys of want are visited. A key that exists in got alone isn't reported, so got
        // may hold more than want describes, and swapping the two arguments can change the result.
        for (const auto& key : want.keys())
            compareJson(want[key], got[key], path.empty() ? key : path + "." + key, out);
        return;
    }
    if (want.kind() == Kind::Array && got.kind() == Kind::Array) {
        // A difference in length gives a single entry with the two counts and ends there. With one
        // item inserted near the front, comparing by index would report nearly everything after
        // it.
        if (want.items().size() != got.items().size()) {
            out.push_back({path + " (length)", std::to_string(want.items().size()),
                           std::to_string(got.items().size())});
            return;
        }
        for (std::size_t k = 0; k < want.items().size(); ++k)
            compareJson(want[k], got[k], path + "[" + std::to_string(k) + "]", out);
        return;
    }
    // Reached by plain values and by pairs of different kinds, such as an object against null. The
    // kinds must agree before a value is read, so the number 100 and the text "100" differ.
    // Numbers are compared exactly, without a tolerance.
    const bool same =
        want.kind() == got.kind() &&
        (want.kind() == Kind::Null || (want.kind() == Kind::Bool && want.flag() == got.flag()) ||
         (want.kind() == Kind::Number && want.number() == got.number()) ||
         (want.kind() == Kind::String && want.text() == got.text()));
    // Both sides are stored as JSON text, so a string can be told from a number in the report.
    if (!same) out.push_back({path, want.dump(), got.dump()});
}

} // namespace interop
