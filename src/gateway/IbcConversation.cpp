/*
 * Collects the bytes of one IBC answer into lines and judges them. Feed cuts at each newline and
 * hands the line to Line, which stores INFO texts until another non-empty line ends the
 * conversation as accepted, refused or not IBC's. Once done_ is set, later bytes are dropped and
 * the answer stays as it is.
 */
#include "gateway/IbcConversation.h"

#include <cctype>

namespace gateway {

namespace {

// Longer lines are none of IBC's.
constexpr std::size_t kLongestLine = 4096;

// The first word of `line`, upper case, and the rest after one blank.
std::pair<std::string, std::string> Split(const std::string& line) {
    const auto blank = line.find(' ');
    std::string word = line.substr(0, blank);
    for (char& c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return {word, blank == std::string::npos ? std::string() : line.substr(blank + 1)};
}

} // namespace

std::string Untrusted(std::string_view text, std::size_t limit) {
    std::string line;
    for (const char c : text) {
        // The dots come on top of the limit: 80 gives up to 83 characters.
        if (line.size() >= limit) {
            line += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        line += u < 0x20 || u == 0x7f ? ' ' : c;
    }
    return line;
}

std::string IbcConversation::Request() const {
    return std::string(CommandText(command_)) + "\n";
}

bool IbcConversation::Feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (done_) break;
        if (c == '\n') {
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            Line(std::move(partial_));
            // A moved-from string has no promised content.
            partial_.clear();
        } else if (partial_.size() >= kLongestLine) {
            done_ = true;
            answer_ = "the answer is not IBC's: a line of more than 4096 characters";
        } else {
            partial_ += c;
        }
    }
    return done_;
}

void IbcConversation::Line(std::string line) {
    // Lets a caller feed a bare newline to end an unfinished line without making up an answer.
    if (line.empty()) return;
    const auto [word, rest] = Split(line);
    if (word == "INFO") {
        // Checked before adding, so the joined text can reach 399 + 2 + 203 = 604 characters.
        if (infos_.size() < 400) infos_ += (infos_.empty() ? "" : "; ") + Untrusted(rest, 200);
        return;
    }
    done_ = true;
    if (word == "OK" || word == "ERROR") {
        accepted_ = word == "OK";
        answer_ = word + (rest.empty() ? "" : " " + Untrusted(rest));
        if (!infos_.empty()) answer_ += " (" + infos_ + ")";
    } else {
        answer_ = "the answer is not IBC's: \"" + Untrusted(line, 80) + "\"";
    }
}

} // namespace gateway
