#pragma once

#include <string>

// What a guard does when it reports or fires; the main window supplies it.
class GuardActions {
public:
    virtual ~GuardActions() = default;
    virtual void AddJournalEntry(const std::string& operation, const std::string& status,
                                 bool showBalloon) = 0;
    virtual void CloseAllOpenPositions() = 0;
    // Blocks after a firing (10 seconds in the program).
    virtual void PauseAfterFiring() = 0;
};
