"use strict";

// Connects @stoqey/ib to the TWS simulator of StoqeySimTest and makes the requests of a
// plan the test gives. Every event @stoqey/ib emits is printed on stdout as one JSON line,
// {"event": <name>, "args": [...]}, in the order it was emitted, so that the test can hold
// each one against the message the simulator sent.
//
// Usage: node stoqey-against-sim.js <port> <plan as JSON>
//
// The plan (every part but "account" may be left out):
//   account            subscribe to its account updates; unsubscribe at the end
//   contractDetails    [{reqId, contract}] requests, answered by details or an error
//   marketData         {tickerId, contract}: subscribed, cancelled at the end
//   orders             [{orderId, contract, order}] placed, then the open orders requested
//   cancels            [orderId] cancelled once the simulator's scripted part is over
//   scriptedEndCode    after the requests, ask for the current time and wait for the
//                      notice with this code: the test scripts the simulator in between
//
// The session ends with reqIds: its nextValidId comes after everything the simulator sent
// before it. Exit codes: 0 done; 2 @stoqey/ib could not decode a message; 3 the session did
// not end in time; 4 the connection closed early; 64 bad usage.

const { IBApi, EventName } = require("@stoqey/ib");

const port = Number(process.argv[2]);
let plan;
try {
    plan = JSON.parse(process.argv[3]);
} catch (e) {
    plan = undefined;
}
if (!Number.isInteger(port) || port <= 0 || port > 65535 || typeof plan !== "object" || !plan) {
    console.error("usage: node stoqey-against-sim.js <port> <plan as JSON>");
    process.exit(64);
}

// What @stoqey/ib says when a message does not decode: too few fields, too many, an id it
// has no parser for.
const DECODING_PROBLEM = /underrun|unprocessed data|no parser implementation|decoding error/i;

const ib = new IBApi({ host: "127.0.0.1", port, clientId: 0 });
let finished = false;
let waiter = null;

function fail(code, text) {
    if (finished) return;
    finished = true;
    console.error(`stoqey-against-sim: ${text}`);
    ib.disconnect();
    process.exit(code);
}

// Values as JSON can hold them: an Error by its message, undefined as null.
function plain(value) {
    if (value instanceof Error) return { message: value.message };
    if (value === undefined) return null;
    return value;
}

// The raw token events and the summary events repeat what the others say.
const NOT_RECORDED = new Set([EventName.all, EventName.result, EventName.sent, EventName.received]);

ib.on(EventName.all, (name, args) => {
    if (finished || NOT_RECORDED.has(name)) return;
    const list = (args || []).map(plain);
    process.stdout.write(JSON.stringify({ event: name, args: list }) + "\n");
    if ((name === EventName.error || name === EventName.info) &&
        DECODING_PROBLEM.test(name === EventName.error ? list[0] && list[0].message : list[0])) {
        fail(2, `decoding problem reported by @stoqey/ib: ${JSON.stringify(list)}`);
        return;
    }
    if (name === EventName.disconnected) {
        fail(4, "the connection closed before the session ended");
        return;
    }
    if (waiter && waiter.match(name, list)) {
        const w = waiter;
        waiter = null;
        w.resolve();
    }
});

process.on("uncaughtException", (e) => fail(2, `@stoqey/ib threw: ${e && e.stack}`));

// Resolves at the next event that satisfies `match`; set up before the request it awaits.
function next(what, match) {
    return new Promise((resolve) => {
        waiter = { what, match, resolve };
    });
}

const watchdog = setTimeout(
    () => fail(3, `no end within 60 s; waiting for ${waiter ? waiter.what : "nothing"}`), 60000);

async function session() {
    for (const r of plan.contractDetails || []) ib.reqContractDetails(r.reqId, r.contract);
    if (plan.account) ib.reqAccountUpdates(true, plan.account);
    if (plan.marketDataType) ib.reqMarketDataType(plan.marketDataType);
    if (plan.marketData) ib.reqMktData(plan.marketData.tickerId, plan.marketData.contract, "", false, false);
    for (const o of plan.orders || []) ib.placeOrder(o.orderId, o.contract, o.order);
    if (plan.orders) ib.reqOpenOrders();

    if (plan.scriptedEndCode !== undefined) {
        const scripted = next(`the notice ${plan.scriptedEndCode}`,
            (name, args) => (name === EventName.info && args[1] === plan.scriptedEndCode) ||
                (name === EventName.error && args[1] === plan.scriptedEndCode));
        // The test watches for this answer to script the simulator.
        ib.reqCurrentTime();
        await scripted;
    }

    for (const id of plan.cancels || []) ib.cancelOrder(id);
    if (plan.account) ib.reqAccountUpdates(false, plan.account);
    if (plan.marketData) ib.cancelMktData(plan.marketData.tickerId);
    const end = next("nextValidId after reqIds", (name) => name === EventName.nextValidId);
    ib.reqIds(1);
    await end;
}

// Started once the first nextValidId has been recorded, so that the session's own wait for
// a nextValidId cannot take that one.
ib.once(EventName.nextValidId, () => setImmediate(() => {
    session().then(() => {
        finished = true;
        clearTimeout(watchdog);
        ib.disconnect();
        process.exitCode = 0;
    }, (e) => fail(2, `session failed: ${e && e.stack}`));
}));

ib.connect();
