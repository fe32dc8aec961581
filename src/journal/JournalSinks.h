#pragma once

#include "journal/CLogFile.h"
#include "journal/Journal.h"

#include <cstdio>
#include <functional>
#include <string>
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

// Every entry as a plain line on a stream (a service's standard output, which its system's
// journal keeps): "12/16/26 10:15:30<TAB>operation<TAB>status".
class StreamSink final : public JournalSink {
public:
    StreamSink(std::FILE* stream, const Clock& clock) : stream_(stream), clock_(clock) {}
    void Write(const JournalEntry& entry) override {
        std::string line = FormatLocalTime(clock_.now(), "%m/%d/%y %H:%M:%S") + "\t" +
                           entry.operation + "\t" + entry.status + "\n";
        std::fputs(line.c_str(), stream_);
        std::fflush(stream_);
    }

private:
    std::FILE* stream_;
    const Clock& clock_;
};

} // namespace journal
