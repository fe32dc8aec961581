/*
 * Gives the callbacks it lists an empty body, so a class derived from it needs bodies only for the
 * events it acts on. Each body is marked override, so a signature that drifts from the one in
 * EWrapper stops the build here instead of quietly adding an unrelated function. A derived class
 * should mark its own bodies the same way: one with a slightly different parameter list would hide
 * the empty body, not replace it. Nothing is stored, logged or passed on.
 */
#pragma once

#include "tws/EWrapper.h"

namespace tws {

// An EWrapper that ignores every callback: a wrapper derives from it and overrides only the
// callbacks it has a use for.
class NullWrapper : public EWrapper {
public:
    void tickPrice(int, int, double, int) override {}
    void tickSize(int, int, Decimal) override {}
    void tickOptionComputation(int, int, int, double, double, double, double, double, double,
                               double, double) override {}
    // The sixth parameter is a long long, so an override that declares it int does not match.
    void orderStatus(int, const std::string&, Decimal, Decimal, double, long long, int, double, int,
                     const std::string&, double) override {}
    void openOrder(int, const Contract&, const Order&, const OrderState&) override {}
    void winError(const std::string&, int) override {}
    void connectionClosed() override {}
    void updateAccountValue(const std::string&, const std::string&, const std::string&,
                            const std::string&) override {}
    void updatePortfolio(const Contract&, Decimal, double, double, double, double, double,
                         const std::string&) override {}
    void updateAccountTime(const std::string&) override {}
    void nextValidId(int) override {}
    void contractDetails(int, const ContractDetails&) override {}
    void bondContractDetails(int, const ContractDetails&) override {}
    void execDetails(int, const Contract&, const Execution&) override {}
    // Errors vanish here too, so a wrapper that must notice a failed request has to override this.
    void error(int, int, const std::string&) override {}
    void updateMktDepth(int, int, int, int, double, Decimal) override {}
    void updateMktDepthL2(int, int, const std::string&, int, int, double, Decimal) override {}
    void updateNewsBulletin(int, int, const std::string&, const std::string&) override {}
    void managedAccounts(const std::string&) override {}
    void receiveFA(int, const std::string&) override {}
    void historicalData(int, const std::string&, double, double, double, double, Decimal, int,
                        double, int) override {}
    void scannerParameters(const std::string&) override {}
    void scannerData(int, int, const ContractDetails&, const std::string&, const std::string&,
                     const std::string&, const std::string&) override {}
};

} // namespace tws
