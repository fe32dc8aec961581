#include "journal/CLogFile.h"

#include "journal/Journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace journal {

namespace {

// Large enough that a full history of 100000 lines goes out in a few dozen writes.
constexpr std::size_t kWriteBufferBytes = 256 * 1024;
constexpr std::size_t kReadBlockBytes = 64 * 1024;

bool WriteAll(int fd, const std::string& data) {
    const char* next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// The rename replaces the log's inode; give the new one the old one's mode (and owner, where
// we may), so a log someone locked down stays locked down.
void KeepOwnerAndMode(int fd, const std::string& fileName) {
    struct stat old {};
    if (::stat(fileName.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
    struct stat fresh {};
    if (::fstat(fd, &fresh) != 0) return;
    if (fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not ours to give away: the log simply changes hands.
        }
    }
    if ((fresh.st_mode & 07777) != (old.st_mode & 07777)) ::fchmod(fd, old.st_mode & 07777);
}

} // namespace

CLogFile::CLogFile(const std::string& fileName, std::size_t maxLines, const Clock* clock)
    : fileName_(fileName), maxLines_(maxLines),
      clock_(clock != nullptr ? *clock : SystemClock::instance()) {
    Load();
}

CLogFile::~CLogFile() = default;

void CLogFile::Load() {
    const int fd = ::open(fileName_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::vector<char> block(kReadBlockBytes);
    std::string slot;
    while (lines_.size() < maxLines_) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const char* next = block.data();
        const char* const end = next + got;
        while (next < end && lines_.size() < maxLines_) {
            const std::size_t span =
                std::min(kSlotChars - slot.size(), static_cast<std::size_t>(end - next));
            const auto* newline = static_cast<const char*>(std::memchr(next, '\n', span));
            const std::size_t take =
                newline != nullptr ? static_cast<std::size_t>(newline - next) + 1 : span;
            slot.append(next, take);
            next += take;
            if (newline != nullptr || slot.size() == kSlotChars) {
                lines_.push_back(std::move(slot));
                slot.clear();
            }
        }
    }
    if (!slot.empty() && lines_.size() < maxLines_) lines_.push_back(std::move(slot));
    ::close(fd);
}

int CLogFile::WriteEntry(const std::string& text, const std::string& status) {
    std::lock_guard lock(mutex_);
    std::string line = FormatLocalTime(clock_.now(), "%m/%d/%y %H:%M:%S");
    line.reserve(line.size() + text.size() + status.size() + 3);
    // One entry is one line, whatever TWS or a channel put in its texts.
    line += '\t';
    line += OneLine(text);
    if (!status.empty()) {
        line += '\t';
        line += OneLine(status);
    }
    line += '\n';
    lines_.push_front(std::move(line));
    while (lines_.size() > maxLines_)
        lines_.pop_back();
    return Rewrite() ? 0 : -1;
}

std::deque<std::string> CLogFile::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// No fsync: flushing a full history costs more than the whole budget of an entry, and the
// rename alone already keeps the log whole when the program dies.
bool CLogFile::Rewrite() const {
    const std::string temp = fileName_ + ".tmp";
    // Whatever is left under this name is from a run killed mid-write. Starting from a new
    // file gives it the umask's mode and never writes through a link planted there.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    KeepOwnerAndMode(fd, fileName_);

    bool ok = true;
    std::string buffer;
    buffer.reserve(kWriteBufferBytes);
    for (const std::string& line : lines_) {
        buffer += line;
        if (buffer.size() >= kWriteBufferBytes) {
            ok = WriteAll(fd, buffer);
            if (!ok) break;
            buffer.clear();
        }
    }
    ok = ok && WriteAll(fd, buffer);
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), fileName_.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::string TimeStampNow(const Clock& clock) {
    return FormatLocalTime(clock.now(), "%m/%d/%y %H:%M:%S ");
}

std::string TimeStampNow() {
    return TimeStampNow(SystemClock::instance());
}

} // namespace journal
