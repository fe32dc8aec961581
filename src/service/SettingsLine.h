#pragma once

#include <string>

namespace service {

// `text`, a settings file in QSettings' INI format, with `key` of `[group]` set to `value` and
// every other line, comment and line end left as it was. The key's lines in the group are
// rewritten (a value quoted, so that commas stay one value); without one, a line is added
// after the group's last line that is neither blank nor a comment; without the group, the group is
// added at the end. `group` and `key` are plain names (letters, digits, "_").
std::string WithSettingsValue(const std::string& text, const std::string& group,
                              const std::string& key, const std::string& value);

// The same on the file at `path` (made when missing), through a new file renamed over the old
// one and readable by its owner only, as the file holds a secret. A link is followed to the
// file it names. "" when written, else why not (nothing changed then).
std::string WriteSettingsValue(const std::string& path, const std::string& group,
                               const std::string& key, const std::string& value);

} // namespace service
