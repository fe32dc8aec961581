/*
 * Tells whether two contracts are the same held instrument, and builds the matching text key for
 * maps. Both go by the contract id when they can and otherwise by the same list of fields, so a
 * field added to one has to be added to the other.
 */
#include "broker/ContractIdentity.h"

#include <charconv>

namespace broker {

namespace {

bool SameFields(const tws::Contract& a, const tws::Contract& b) {
    return a.symbol == b.symbol && a.secType == b.secType && a.expiry == b.expiry &&
           a.right == b.right && a.currency == b.currency && a.ratings == b.ratings &&
           a.descAppend == b.descAppend && a.bondType == b.bondType &&
           a.couponType == b.couponType && a.maturity == b.maturity && a.issueDate == b.issueDate &&
           a.strike == b.strike && a.coupon == b.coupon && a.callable == b.callable &&
           a.putable == b.putable && a.convertible == b.convertible;
}

void Append(std::string& key, const std::string& field) {
    key += field;
    // The separator keeps "AB" then "C" apart from "A" then "BC".
    key += '\x1f';
}

void Append(std::string& key, double value) {
    char buf[64];
    // The shortest text that reads back as the same double, so unequal strikes give unequal keys.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    key.append(buf, ec == std::errc() ? end : buf);
    key += '\x1f';
}

} // namespace

bool SameContract(const tws::Contract& a, const tws::Contract& b) {
    // With one id missing the fields decide, although the two keys, "#7" against joined fields,
    // then differ.
    if (a.conId != 0 && b.conId != 0) return a.conId == b.conId;
    return SameFields(a, b);
}

std::string ContractKey(const tws::Contract& c) {
    if (c.conId != 0) {
        // Built by appending: GCC 12 warns, wrongly, about "#" + std::to_string(...).
        std::string key = "#";
        key += std::to_string(c.conId);
        return key;
    }
    std::string key;
    for (const std::string* field :
         {&c.symbol, &c.secType, &c.expiry, &c.right, &c.currency, &c.ratings, &c.descAppend,
          &c.bondType, &c.couponType, &c.maturity, &c.issueDate})
        Append(key, *field);
    Append(key, c.strike);
    Append(key, c.coupon);
    key += c.callable ? '1' : '0';
    key += c.putable ? '1' : '0';
    key += c.convertible ? '1' : '0';
    return key;
}

} // namespace broker
