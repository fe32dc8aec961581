#pragma once

#include <string>
#include <vector>

namespace journal {

// The text of a journal entry as the log file writes it: "time\toperation\tstatus\n", or
// "time\toperation\n" without a status.
std::string JournalLine(const std::string& time, const std::string& operation,
                        const std::string& status);

// The columns of the Logs tab taken from such a line: a field ends at each tab and at the
// final character (the newline, which is left out). Always three fields: time, operation,
// status; a missing one is empty and anything past the third is dropped.
std::vector<std::string> JournalColumns(const std::string& line);

} // namespace journal
