#pragma once

#include <string>
#include <vector>

namespace journal {

// One entry of the operations journal: what happened and how it stands, and whether it is
// worth a notice to the trader (a balloon on the desktop, later a message on the phone).
struct JournalEntry {
    std::string operation;
    std::string status;
    bool notice = false;
    // The notice's icon (1 information, 2 warning, 3 error) and how long it shows.
    int noticeIcon = 1;
    int noticeSeconds = 10;
};

// Where journal entries go: the log file, the Logs tab, the tray's notices, a service's
// standard output. A sink is called on the thread that adds the entry.
class JournalSink {
public:
    virtual ~JournalSink() = default;
    virtual void Write(const JournalEntry& entry) = 0;
};

// The operations journal: every entry goes to every sink registered, in the order they were
// registered. The sinks are not owned; a sink removes itself before it goes.
class Journal {
public:
    void AddSink(JournalSink* sink);
    void RemoveSink(JournalSink* sink);

    void Add(const JournalEntry& entry);
    void Add(const std::string& operation, const std::string& status, bool notice = false,
             int noticeIcon = 1, int noticeSeconds = 10);

private:
    std::vector<JournalSink*> sinks_;
};

// `text` on one line: tabs and line ends become spaces, other control characters U+FFFD.
std::string OneLine(const std::string& text);

} // namespace journal
