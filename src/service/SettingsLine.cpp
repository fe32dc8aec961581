/*
 * Changes one value in an INI settings file while leaving the rest of its text alone.
 * WithSettingsValue works purely on text: it splits it into lines that remember their own ends,
 * rewrites or adds the setting, and joins them again. WriteSettingsValue wraps that with the file
 * work: read the file, write the new text to a temporary file beside it, and rename that over the
 * target. Until the rename succeeds the old file is untouched, so an earlier failure needs no more
 * than removing the temporary file.
 */
#include "service/SettingsLine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace service {
namespace {

struct Line {
    std::string body; // without its line end
    std::string end;  // "\n", "\r\n" or "" for a last line without one
};

// Joining each body with its end gives back exactly the input, which is what keeps untouched lines
// unchanged. "a\r\nb" becomes {"a", "\r\n"} and {"b", ""}; a final line end adds no empty line
// after it.
std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            lines.push_back({text.substr(at), ""});
            break;
        }
        // nl > at keeps an empty first line from reading before the start of the text.
        const bool cr = nl > at && text[nl - 1] == '\r';
        lines.push_back({text.substr(at, nl - at - (cr ? 1 : 0)), cr ? "\r\n" : "\n"});
        at = nl + 1;
    }
    return lines;
}

std::string Trimmed(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The group a "[name]" line opens, or nothing for any other line.
bool OpensGroup(const std::string& body, std::string* name) {
    const std::string t = Trimmed(body);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    *name = t.substr(1, t.size() - 2);
    return true;
}

// Whether `body` is a "key=value" line of `key` (spaces around either side allowed).
bool SetsKey(const std::string& body, const std::string& key) {
    // The whole trimmed name must match, case included: "port" does not match "portName=1". The
    // first '=' ends the name, so the value may hold more of them.
    const std::size_t eq = body.find('=');
    return eq != std::string::npos && Trimmed(body.substr(0, eq)) == key;
}

// As QSettings reads it back: one string, whatever commas or blanks it holds.
std::string Quoted(const std::string& value) {
    std::string q = "\"";
    for (const char c : value) {
        // Quotes and backslashes are escaped so that neither ends the string early nor starts an
        // escape: a"b is written as "a\"b".
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

} // namespace

std::string WithSettingsValue(const std::string& text, const std::string& group,
                              const std::string& key, const std::string& value) {
    std::vector<Line> lines = SplitLines(text);
    // Used for added line ends alone; one "\r\n" anywhere in the text selects it.
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string setting = key + "=" + Quoted(value);
    std::string current;
    bool inGroup = false;
    bool replaced = false;
    // The group's last line that is neither blank nor a comment.
    std::size_t lastOfGroup = std::string::npos;
    // Runs to the end without stopping at a match: a key repeated in the group, or a group opened
    // twice, has all its lines rewritten, so no old value is left behind.
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string name;
        if (OpensGroup(lines[k].body, &name)) {
            inGroup = name == group;
            // The heading counts as a line of the group, so an empty group gets the setting right
            // below it.
            if (inGroup) lastOfGroup = k;
            continue;
        }
        if (!inGroup) continue;
        const std::string t = Trimmed(lines[k].body);
        if (t.empty() || t.front() == ';') continue;
        lastOfGroup = k;
        if (SetsKey(lines[k].body, key)) {
            lines[k].body = setting;
            replaced = true;
        }
    }
    if (!replaced && lastOfGroup != std::string::npos) {
        Line& after = lines[lastOfGroup];
        // A last line without an end would otherwise run together with the setting added after it.
        if (after.end.empty()) after.end = eol;
        // Inserting may move the vector's storage, so `after` must not be used beyond this point.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastOfGroup) + 1,
                     Line{setting, eol});
        replaced = true;
    }
    std::string out;
    for (const Line& line : lines)
        out += line.body + line.end;
    if (replaced) return out;
    // Ends an unfinished last line, then leaves one blank line before the new group. "[A]\nx=1"
    // with k = v for group B becomes "[A]\nx=1\n\n[B]\nk="v"\n"; an empty text gets no blank line.
    if (!out.empty() && out.back() != '\n') out += eol;
    if (!out.empty()) out += eol;
    return out + "[" + group + "]" + eol + setting + eol;
}

std::string WriteSettingsValue(const std::string& path, const std::string& group,
                               const std::string& key, const std::string& value) {
    // The file a link names is the one to change, and its folder the one to write in.
    std::string target = path;
    // Renaming over a link would replace the link and not the file it names, hence the resolved
    // path. ENOENT is let through, as a missing file is to be made.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    } else if (errno != ENOENT) {
        return path + ": " + std::strerror(errno);
    }
    std::string text;
    if (const int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC); in >= 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(in, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        // close may change errno, so read's is kept for the message.
        const int readErrno = errno;
        ::close(in);
        if (n < 0) return target + ": " + std::strerror(readErrno);
    } else if (errno != ENOENT) {
        return target + ": " + std::strerror(errno);
    }
    if (text.find('\0') != std::string::npos) return target + ": not a settings file";
    const std::string changed = WithSettingsValue(text, group, key, value);

    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    // The temporary file sits in the target's folder because rename cannot cross file systems.
    // mkstemp fills in the X's in place, so `temporary` then holds the real name.
    std::string temporary = folder + "/.tervalo-settings-XXXXXX";
    const int out = ::mkstemp(temporary.data());
    if (out < 0) return folder + ": " + std::strerror(errno);
    // Call it straight after the failing step, since it reads errno before closing and unlinking,
    // and only while `out` is open.
    const auto fail = [&](const std::string& what) {
        const std::string reason = what + ": " + std::strerror(errno);
        ::close(out);
        ::unlink(temporary.c_str());
        return reason;
    };
    if (::fchmod(out, 0600) != 0) return fail(temporary);
    std::size_t done = 0;
    // write may take fewer bytes than asked, so `done` moves on by what it took; an interrupted
    // call is repeated.
    while (done < changed.size()) {
        const ssize_t n = ::write(out, changed.data() + done, changed.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(temporary);
        done += static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename, or a crash could leave the settings
    // file's name on incomplete data.
    if (::fsync(out) != 0) return fail(temporary);
    // Does not go through `fail`, which would close the descriptor a second time.
    if (::close(out) != 0) {
        const std::string reason = temporary + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return reason;
    }
    // The switch is atomic: anyone opening the path gets the old file or the new one, not a
    // mixture.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string reason = target + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return reason;
    }
    return {};
}

} // namespace service
