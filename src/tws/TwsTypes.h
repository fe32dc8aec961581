#pragma once

#include <cfloat>
#include <climits>

namespace tws {

// The server version this client speaks, and the only one it accepts.
inline constexpr int kServerVersion = 178;

// IB's "no value" sentinels. An unset value travels as an empty field.
inline constexpr int UNSET_INTEGER = INT_MAX;
inline constexpr double UNSET_DOUBLE = DBL_MAX;

// Quantities, positions and sizes: decimal text on the wire, held as a double.
using Decimal = double;
inline constexpr Decimal UNSET_DECIMAL = DBL_MAX;

inline bool isUnset(int v) {
    return v == UNSET_INTEGER;
}
inline bool isUnset(double v) {
    return v == UNSET_DOUBLE;
}

} // namespace tws
