#pragma once

#include "tws/Contract.h"

#include <string>

namespace broker {

// One identity of a held contract, for the account model and the closing-order book alike:
// the contract id when TWS gave one to both sides, else symbol, type, expiry, right,
// currency, strike and the bond attributes. Exchange, primary exchange, multiplier and local
// symbol are left out, so a position still matches after contract details have rewritten
// them.
bool SameContract(const tws::Contract& a, const tws::Contract& b);

// The identity as a key that orders and compares as SameContract does for contracts that
// all carry their contract id, or that all lack it.
std::string ContractKey(const tws::Contract& contract);

} // namespace broker
