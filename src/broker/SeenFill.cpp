/*
 * Keys a fill by account and contract, split by a control character.
 */
#include "broker/SeenFill.h"

#include "broker/ContractIdentity.h"

namespace broker {

std::string FillKey(const SeenFill& fill) {
    return fill.account + '\x1f' + ContractKey(fill.contract);
}

} // namespace broker
