#pragma once

#include "journal/CLogFile.h"
#include "journal/Journal.h"

#include <functional>
#include <utility>

namespace journal {

// Every entry as a line of the log file.
class LogFileSink final : public JournalSink {
public:
    explicit LogFileSink(CLogFile& file) : file_(file) {}
    void Write(const JournalEntry& entry) override {
        file_.WriteEntry(entry.operation, entry.status);
    }

private:
    CLogFile& file_;
};

// Every entry handed to a function: a face's list or its notices.
class CallbackSink final : public JournalSink {
public:
    explicit CallbackSink(std::function<void(const JournalEntry&)> write)
        : write_(std::move(write)) {}
    void Write(const JournalEntry& entry) override { write_(entry); }

private:
    std::function<void(const JournalEntry&)> write_;
};

} // namespace journal
