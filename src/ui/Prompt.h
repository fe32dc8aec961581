#pragma once

#include <string>

namespace ui {

// How the program tells and asks the user: every message box goes through this, captioned
// "Tervalo". The window supplies message boxes; tests supply scripted answers. Both calls
// return only once the user has answered, and the caller's timers keep running meanwhile.
class Prompt {
public:
    virtual ~Prompt() = default;
    // A notice with an OK button only.
    virtual void Tell(const std::string& text) = 0;
    // A question with the buttons Yes and No and no icon; true only for Yes.
    virtual bool Ask(const std::string& text) = 0;
    // A warning with two buttons, `go` and `stay`, `stay` the default (Enter and Esc take it);
    // true only for `go`.
    virtual bool Warn(const std::string& text, const std::string& go, const std::string& stay) = 0;
};

} // namespace ui
