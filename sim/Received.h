#pragma once

// A message the simulator received from a client, decoded with the client's own codec.

#include "tws/Messages.h"

#include <string>
#include <string_view>
#include <variant>

namespace sim {

using ClientMessage =
    std::variant<std::monostate, tws::out::StartApi, tws::out::ReqIds, tws::out::ReqOpenOrders,
                 tws::out::ReqAllOpenOrders, tws::out::ReqAutoOpenOrders, tws::out::ReqManagedAccts,
                 tws::out::ReqGlobalCancel, tws::out::ReqCurrentTime, tws::out::ReqPositions,
                 tws::out::CancelPositions, tws::out::ReqAcctData, tws::out::CancelMktData,
                 tws::out::ReqMarketDataType, tws::out::CancelOrder, tws::out::ReqAccountSummary,
                 tws::out::CancelAccountSummary, tws::out::ReqExecutions, tws::out::ReqContractData,
                 tws::out::ReqMktData, tws::out::PlaceOrder>;

struct Received {
    int clientId = -1; // -1 until the connection has started the API
    long long msgId = 0;
    // std::monostate when the id is unknown or the fields could not be read.
    ClientMessage message;
    std::string problem; // why it could not be read; empty when it could
    std::string payload; // as it came, without the length prefix
};

// Decodes one client message (a payload without its length prefix). Never throws for bad
// input: what cannot be read is returned with `problem` set.
Received decodeClientMessage(std::string_view payload);

} // namespace sim
