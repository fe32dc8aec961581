// tervalo-dashboard: the dashboard's front in a process of its own, started by the guard's
// process with the channel on descriptor 3 (as --channel says) and the listening socket it
// bound. It takes its settings from the channel's first message, puts its own limits on
// itself, and ends with its channel: the guard's process starts another when it goes.

#include "dashboard/Front.h"
#include "journal/Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The kernel's OOM killer takes this process before the guard's.
void FirstToGo() {
    const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, "1000", 4);
    ::close(fd);
}

void Lower(int resource, rlim_t to) {
    rlimit now{};
    if (::getrlimit(resource, &now) != 0) return;
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max < to) to = now.rlim_max;
    const rlimit lowered{to, to};
    if (::setrlimit(resource, &lowered) != 0)
        std::fprintf(stderr, "tervalo-dashboard: cannot lower a limit: %s\n", std::strerror(errno));
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

void LowerLimits(const dashboard::FrontLimits& limits) {
    if (limits.files > 0) Lower(RLIMIT_NOFILE, static_cast<rlim_t>(limits.files));
    // AddressSanitizer reserves terabytes of address space up front: a cap on it would stop
    // such a build at once.
    if (limits.memoryMiB > 0 && !Sanitized())
        Lower(RLIMIT_AS, static_cast<rlim_t>(limits.memoryMiB) * 1024 * 1024);
}

} // namespace

int main(int argc, char** argv) {
    // Never outlives the guard's process, even stopped.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGPIPE, SIG_IGN);
    FirstToGo();
    int channel = -1;
    for (int k = 1; k + 1 < argc; ++k)
        if (std::strcmp(argv[k], "--channel") == 0) channel = std::atoi(argv[k + 1]);
    if (channel < 0 || ::fcntl(channel, F_GETFD) < 0) {
        std::fprintf(stderr, "tervalo-dashboard: run by Tervalo itself, with --channel FD\n");
        return 2;
    }
    ::fcntl(channel, F_SETFD, FD_CLOEXEC);

    QCoreApplication app(argc, argv);
    dashboard::Front front(channel, journal::SystemClock::instance());
    front.onLimits = LowerLimits;
    front.onEnded = [&app](const std::string& why) {
        // A moment for what was answered (503s included) to be written.
        QTimer::singleShot(200, &app, [&app, why] { app.exit(why == "closed" ? 0 : 3); });
    };
    return app.exec();
}
