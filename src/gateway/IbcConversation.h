#pragma once

#include "gateway/GatewayHealer.h"

#include <string>
#include <string_view>

namespace gateway {

// One command to IBC's command server and its answer, as bytes: IBC reads one command a line
// (case-insensitive, no parameters) and answers "OK <info>" or "ERROR <message>", with
// "INFO <message>" lines before unless it was told to keep them back. "EXIT" ends the
// conversation. What IBC says is untrusted: control characters become blanks, and the
// answer is cut short at a few hundred characters.
class IbcConversation {
public:
    explicit IbcConversation(Command command) : command_(command) {}

    Command Which() const { return command_; }
    // What to write first, and what to write once the answer is in.
    std::string Request() const;
    static std::string Goodbye() { return "EXIT\n"; }

    // Takes what was read; true once the answer is complete (or cannot be).
    bool Feed(std::string_view bytes);
    bool Done() const { return done_; }
    // IBC answered OK.
    bool Accepted() const { return accepted_; }
    // The answer in one line: "OK reconnecting", "ERROR command not recognised", the INFO
    // lines before it joined with "; ", or why there was none ("the answer is not IBC's:
    // ...").
    const std::string& Answer() const { return answer_; }

private:
    void Line(std::string line);

    Command command_;
    std::string partial_;
    std::string infos_;
    std::string answer_;
    bool done_ = false;
    bool accepted_ = false;
};

// Text from outside as one plain line of at most `limit` characters.
std::string Untrusted(std::string_view text, std::size_t limit = 200);

} // namespace gateway
