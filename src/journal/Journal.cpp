#include "journal/Journal.h"

#include <algorithm>

namespace journal {

void Journal::AddSink(JournalSink* sink) {
    if (sink != nullptr && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
        sinks_.push_back(sink);
}

void Journal::RemoveSink(JournalSink* sink) {
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        const auto next = k + 1 < text.size() ? static_cast<unsigned char>(text[k + 1]) : 0;
        if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            out += ' ';
        } else if (c < 0x20 || c == 0x7f) {
            out += "\xef\xbf\xbd"; // U+FFFD
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            out += "\xef\xbf\xbd"; // a C1 control
            ++k;
        } else if (c == 0xe2 && next == 0x80 && k + 2 < text.size() &&
                   (text[k + 2] == '\xa8' || text[k + 2] == '\xa9')) {
            out += ' '; // U+2028, U+2029: line breaks to some readers
            k += 2;
        } else {
            out += text[k];
        }
    }
    return out;
}

void Journal::Add(const JournalEntry& given) {
    // Texts come from outside too (a channel's error, a client's words): a control character
    // in one would forge rows in the log file and the Logs tab.
    JournalEntry entry = given;
    entry.operation = OneLine(entry.operation);
    entry.status = OneLine(entry.status);
    // A sink may register or remove sinks while it writes (a page going away); walk a copy.
    const std::vector<JournalSink*> sinks = sinks_;
    for (JournalSink* sink : sinks)
        if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) sink->Write(entry);
}

void Journal::Add(const std::string& operation, const std::string& status, bool notice,
                  int noticeIcon, int noticeSeconds) {
    Add(JournalEntry{operation, status, notice, noticeIcon, noticeSeconds});
}

} // namespace journal
