/*
 * Builds a tab-separated journal line and splits one back into columns; the splitter relies on the
 * closing newline that the builder adds.
 */
#include "journal/JournalRow.h"

namespace journal {

std::string JournalLine(const std::string& time, const std::string& operation,
                        const std::string& status) {
    if (status.empty()) return time + "\t" + operation + "\n";
    return time + "\t" + operation + "\t" + status + "\n";
}

std::vector<std::string> JournalColumns(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t k = 0; k < line.size(); ++k) {
        // A line without its newline loses its last real character: "a<TAB>bc" gives "a" and "b".
        const bool last = k + 1 == line.size();
        if (line[k] == '\t') {
            fields.push_back(field);
            field.clear();
        } else if (last) {
            // The final character closes the field without being part of it.
            fields.push_back(field);
            field.clear();
        } else {
            field += line[k];
        }
    }
    // Pads or cuts to three, so a caller can index 0 to 2 even for an empty line.
    fields.resize(3);
    return fields;
}

} // namespace journal
