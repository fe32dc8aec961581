#pragma once

#include "journal/Clock.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace journal {

// The program's text log ("Tervalo.log"): the most recent maxLines lines, newest first, one
// entry a line: "time<TAB>text<TAB>status" ("time<TAB>text" without a status).
//
// The whole history lives in memory and every entry rewrites the file from it. The rewrite
// goes to "<fileName>.tmp" in the same folder and is renamed over the log, so the file on
// disk is always a whole old or a whole new version, even when the program is killed or the
// disk fills up half-way. Any thread may write; entries are serialised.
class CLogFile {
public:
    // Longest slot read back from the file. A longer line takes two or more slots, each
    // counting against maxLines, and is written back joined as it was.
    static constexpr std::size_t kSlotChars = 254;

    // Loads the history from fileName (relative to the current folder unless absolute),
    // creating the file empty when it does not exist. Never throws for a missing or
    // unreadable file: the history then starts empty. clock defaults to the wall clock and
    // must outlive this object.
    CLogFile(const std::string& fileName, std::size_t maxLines, const Clock* clock = nullptr);
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Puts "time<TAB>text<TAB>status" (no status: "time<TAB>text") in front of the history,
    // dropping the oldest line when full, and rewrites the file. text and status go in on
    // one line each (see OneLine). Returns 0 when the file now holds the whole history, -1 when it
    // could not be rewritten; the entry stays in the history either way, so the next write that
    // succeeds carries it.
    int WriteEntry(const std::string& text, const std::string& status);
    // The history as it stands, newest first, each line with its line end.
    std::deque<std::string> Lines() const;

private:
    void Load();
    bool Rewrite() const;

    const std::string fileName_;
    const std::size_t maxLines_;
    const Clock& clock_;
    std::deque<std::string> lines_; // newest first
    mutable std::recursive_mutex mutex_;
};

// Local time as "12/31/08 23:59:07 " (with the trailing blank), or "" when it cannot be
// formatted.
std::string TimeStampNow();
std::string TimeStampNow(const Clock& clock);

} // namespace journal
