"use strict";

// Makes the TWS API calls Tervalo makes, through @stoqey/ib, against the capture server of
// StoqeyCaptureTest on 127.0.0.1:<port>. The test makes the same calls, in the same order,
// with our client and compares the two byte streams field by field.
//
// Usage: node stoqey-capture.js <port>
// Exit codes: 0 all sent and the server saw them all; 2 an error event; 3 no end within
// the time limit; 4 the connection dropped early; 64 bad usage.

const { IBApi, EventName } = require("@stoqey/ib");

const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0 || port > 65535) {
    console.error("usage: node stoqey-capture.js <port>");
    process.exit(64);
}

const ACCOUNT = "DU1234567";
const FA_MASTER = "DF1234567";

// Contracts as the position list holds them (from portfolio updates), already adjusted
// the way the supervisor adjusts a copy before it sends a closing order.
const stock = {
    conId: 265598, symbol: "AAPL", secType: "STK", lastTradeDateOrContractMonth: "",
    strike: 0, right: "", multiplier: "", exchange: "SMART", primaryExch: "NASDAQ",
    currency: "USD", localSymbol: "", tradingClass: "NMS",
};
const future = {
    conId: 620731015, symbol: "ES", secType: "FUT", lastTradeDateOrContractMonth: "20250620",
    strike: 0, right: "", multiplier: "50", exchange: "SMART", primaryExch: "CME",
    currency: "USD", localSymbol: "ESM5", tradingClass: "ES",
};
const option = {
    conId: 712345678, symbol: "AAPL", secType: "OPT", lastTradeDateOrContractMonth: "20250620",
    strike: 187.5, right: "C", multiplier: "100", exchange: "SMART", primaryExch: "",
    currency: "USD", localSymbol: "", tradingClass: "AAPL",
};
const faStock = {
    conId: 272093, symbol: "MSFT", secType: "STK", lastTradeDateOrContractMonth: "",
    strike: 0, right: "", multiplier: "", exchange: "SMART", primaryExch: "NASDAQ",
    currency: "USD", localSymbol: "", tradingClass: "NMS",
};

// The closing order template: every field the supervisor sets on its order record, with
// the value it sets. Fields it leaves at the record's defaults are left out here too.
function closingOrder(account, action, quantity, fa) {
    return {
        orderType: "MKT", account, action, totalQuantity: quantity,
        eTradeOnly: false, firmQuoteOnly: false, continuousUpdate: false,
        faGroup: fa ? "All" : "", faMethod: fa ? "PctChange" : "", faPercentage: fa ? "-100" : "",
        lmtPrice: 0, auxPrice: 0, discretionaryAmt: 0,
        tif: "", ocaGroup: "", orderRef: "Tervalo close", goodAfterTime: "", goodTillDate: "",
        openClose: "O", origin: 0, transmit: true,
        parentId: 0, displaySize: 0, triggerMethod: 0,
        blockOrder: false, sweepToFill: false, hidden: false,
    };
}

const ib = new IBApi({ host: "127.0.0.1", port, clientId: 0 });
let finished = false;

function fail(code, text) {
    if (finished) return;
    finished = true;
    console.error(`stoqey-capture: ${text}`);
    ib.disconnect();
    process.exit(code);
}

const watchdog = setTimeout(() => fail(3, "no openOrderEnd within 30 s"), 30000);

ib.on(EventName.error, (err, code, reqId) => {
    // The capture server answers only the handshake, reqIds and reqOpenOrders, so any
    // error here is a fault: a refused version, a field count, a lost connection.
    fail(2, `error event code ${code} id ${reqId}: ${err && err.message}`);
});
ib.on(EventName.info, (message, code) => console.log(`info ${code}: ${message}`));
ib.on(EventName.server, (version) => {
    if (version !== 178) fail(2, `server version ${version} was taken, 178 expected`);
});
ib.on(EventName.disconnected, () => {
    if (!finished) fail(4, "connection closed before openOrderEnd");
});

ib.once(EventName.nextValidId, () => {
    ib.reqIds(20);
    ib.reqAccountUpdates(true, ACCOUNT);
    ib.reqContractDetails(9001, { symbol: "AAPL", secType: "STK", exchange: "SMART", currency: "USD" });
    ib.reqContractDetails(9002, { conId: 620731015, exchange: "CME" });
    ib.reqMktData(1001, stock, "", false, false);
    ib.cancelMktData(1001);
    ib.placeOrder(40, stock, closingOrder(ACCOUNT, "SELL", 100, false));
    ib.placeOrder(41, future, closingOrder(ACCOUNT, "BUY", 2, false));
    ib.placeOrder(42, option, closingOrder(ACCOUNT, "SELL", 3, false));
    ib.placeOrder(43, faStock, closingOrder(FA_MASTER, "SELL", 250, true));
    ib.cancelOrder(43);
    ib.reqAllOpenOrders();
    ib.reqGlobalCancel();
    ib.reqAccountUpdates(false, ACCOUNT);
    // Last: the server answers it with openOrderEnd once every frame before it has arrived.
    ib.reqOpenOrders();
});

ib.on(EventName.openOrderEnd, () => {
    if (finished) return;
    finished = true;
    clearTimeout(watchdog);
    ib.disconnect();
    process.exitCode = 0;
});

ib.connect();
