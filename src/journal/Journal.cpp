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

void Journal::Add(const JournalEntry& entry) {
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
