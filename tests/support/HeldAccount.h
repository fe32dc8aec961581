#pragma once

// An account model holding given positions and cash, for tests of what is worked out from it.

#include "broker/AccountModel.h"
#include "broker/NumberText.h"

#include <list>

inline void HoldAccount(broker::AccountModel& model,
                        const std::list<broker::OpenPosition>& positions, double cash) {
    model.Clear();
    model.positions = positions;
    model.ApplyAccountValue("TotalCashValue", broker::Money(cash), "BASE",
                            broker::AccountModel::TimePoint{});
}
