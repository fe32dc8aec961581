#pragma once

#include "tws/CommissionReport.h"
#include "tws/Contract.h"
#include "tws/ContractDetails.h"
#include "tws/Execution.h"
#include "tws/Order.h"
#include "tws/OrderState.h"
#include "tws/TwsTypes.h"

#include <string>

namespace tws {

// Tick type codes the program reads.
enum TickType : int {
    BID_SIZE = 0,
    BID = 1,
    ASK = 2,
    ASK_SIZE = 3,
    LAST = 4,
    LAST_SIZE = 5,
    CLOSE = 9,
    // What a client without a live subscription gets after asking for delayed data.
    DELAYED_BID = 66,
    DELAYED_ASK = 67,
    DELAYED_LAST = 68,
    DELAYED_CLOSE = 75,
};

// Codes the client itself reports through EWrapper::error.
enum ClientError : int {
    ALREADY_CONNECTED = 501,
    CONNECT_FAIL = 502,
    UPDATE_TWS = 503,
    NOT_CONNECTED = 504,
    UNKNOWN_ID = 505,
    UNSUPPORTED_VERSION = 506,
    BAD_LENGTH = 507,
    BAD_MESSAGE = 508,
    CALLBACK_EXCEPTION = 509,
    INVALID_TEXT = 579,
};

// The callbacks of the TWS API. EClientSocket calls them only from inside
// checkMessages (and eConnect/requests for the errors they report), on the thread that
// calls it. Arguments are what the message carried; quantities are decimal values.
class EWrapper {
public:
    virtual ~EWrapper() = default;

    // The classic callbacks, in their classic order.
    virtual void tickPrice(int tickerId, int field, double price, int attrMask) = 0;
    virtual void tickSize(int tickerId, int field, Decimal size) = 0;
    virtual void tickOptionComputation(int tickerId, int tickType, int tickAttrib,
                                       double impliedVol, double delta, double optPrice,
                                       double pvDividend, double gamma, double vega, double theta,
                                       double undPrice) = 0;
    virtual void orderStatus(int orderId, const std::string& status, Decimal filled,
                             Decimal remaining, double avgFillPrice, long long permId, int parentId,
                             double lastFillPrice, int clientId, const std::string& whyHeld,
                             double mktCapPrice) = 0;
    virtual void openOrder(int orderId, const Contract& contract, const Order& order,
                           const OrderState& state) = 0;
    // A socket failure: the client's text and the system error number.
    virtual void winError(const std::string& text, int lastError) = 0;
    // The link closed without eDisconnect. Delivered once per connection.
    virtual void connectionClosed() = 0;
    virtual void updateAccountValue(const std::string& key, const std::string& val,
                                    const std::string& currency,
                                    const std::string& accountName) = 0;
    virtual void updatePortfolio(const Contract& contract, Decimal position, double marketPrice,
                                 double marketValue, double averageCost, double unrealizedPNL,
                                 double realizedPNL, const std::string& accountName) = 0;
    virtual void updateAccountTime(const std::string& timeStamp) = 0;
    virtual void nextValidId(int orderId) = 0;
    virtual void contractDetails(int reqId, const ContractDetails& details) = 0;
    virtual void bondContractDetails(int reqId, const ContractDetails& details) = 0;
    virtual void execDetails(int reqId, const Contract& contract, const Execution& execution) = 0;
    // Errors and notices of TWS (farm status among them, with id -1) and of the client.
    // When TWS adds a JSON text to an order rejection, it follows the message after a blank.
    virtual void error(int id, int errorCode, const std::string& errorMsg) = 0;
    virtual void updateMktDepth(int tickerId, int position, int operation, int side, double price,
                                Decimal size) = 0;
    virtual void updateMktDepthL2(int tickerId, int position, const std::string& marketMaker,
                                  int operation, int side, double price, Decimal size) = 0;
    virtual void updateNewsBulletin(int msgId, int msgType, const std::string& newsMessage,
                                    const std::string& originExch) = 0;
    virtual void managedAccounts(const std::string& accountsList) = 0;
    virtual void receiveFA(int faDataType, const std::string& cxml) = 0;
    virtual void historicalData(int reqId, const std::string& date, double open, double high,
                                double low, double close, Decimal volume, int barCount, double WAP,
                                int hasGaps) = 0;
    virtual void scannerParameters(const std::string& xml) = 0;
    virtual void scannerData(int reqId, int rank, const ContractDetails& contractDetails,
                             const std::string& distance, const std::string& benchmark,
                             const std::string& projection, const std::string& legsStr) = 0;

    // What the protocol adds; a wrapper overrides the ones it needs.
    virtual void tickGeneric(int /*tickerId*/, int /*tickType*/, double /*value*/) {}
    virtual void tickString(int /*tickerId*/, int /*tickType*/, const std::string& /*value*/) {}
    virtual void tickSnapshotEnd(int /*reqId*/) {}
    virtual void tickReqParams(int /*tickerId*/, double /*minTick*/,
                               const std::string& /*bboExchange*/, int /*snapshotPermissions*/) {}
    virtual void marketDataType(int /*reqId*/, int /*marketDataType*/) {}
    virtual void rerouteMktDataReq(int /*reqId*/, int /*conId*/, const std::string& /*exchange*/) {}
    virtual void contractDetailsEnd(int /*reqId*/) {}
    virtual void openOrderEnd() {}
    virtual void accountDownloadEnd(const std::string& /*accountName*/) {}
    virtual void execDetailsEnd(int /*reqId*/) {}
    virtual void commissionReport(const CommissionReport& /*report*/) {}
    virtual void position(const std::string& /*account*/, const Contract& /*contract*/,
                          Decimal /*position*/, double /*avgCost*/) {}
    virtual void positionEnd() {}
    virtual void accountSummary(int /*reqId*/, const std::string& /*account*/,
                                const std::string& /*tag*/, const std::string& /*value*/,
                                const std::string& /*currency*/) {}
    virtual void accountSummaryEnd(int /*reqId*/) {}
    virtual void currentTime(long long /*time*/) {}
    virtual void orderBound(long long /*orderId*/, int /*apiClientId*/, int /*apiOrderId*/) {}
};

} // namespace tws
