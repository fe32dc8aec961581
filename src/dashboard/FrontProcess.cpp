/*
 * Opens the dashboard's listening socket, runs the front that serves it, and arms a timer for
 * another front when one goes. Listen checks the settings and binds once; StartFront then makes a
 * channel pair, spawns the program with its descriptors at fixed numbers and sends it the settings
 * over link_. An end is noticed in two ways, the channel's by LinkEnded and the process's by
 * ChildExited; while there is a child only the second leads to Gone, so one death is counted once.
 * listenFd_ is kept from one front to the next until Stop closes it.
 */
#include "dashboard/FrontProcess.h"

#include "dashboard/TlsFiles.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dashboard {

namespace {

// This strerror_r is the GNU one: it returns the text, which may lie elsewhere than in buffer, so
// the returned pointer is what gets copied.
std::string ErrorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

std::string Seconds(std::chrono::seconds s) {
    return std::to_string(s.count()) + (s.count() == 1 ? " second" : " seconds");
}

// A listening TCP socket on `address`:`port`, close-on-exec and non-blocking; -1 and errno
// when it cannot be had.
int ListenOn(const QHostAddress& address, quint16 port) {
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int on = 1;
    // A front's restart finds the port free of its old connections' TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound = -1;
    // With IPV6_V6ONLY an IPv6 address takes IPv6 clients only: a socket bound to :: leaves the
    // same port free for an IPv4 one.
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        // The IPv6 address comes as 16 bytes already in network order and is copied as it stands;
        // the IPv4 address below comes as a number in host order and needs htonl.
        std::memcpy(&a.sin6_addr, &bytes, sizeof a.sin6_addr);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(address.toIPv4Address());
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    if (bound != 0 || ::listen(fd, 128) != 0) {
        // close may set errno itself, so the error of bind or listen is kept across it for the
        // caller.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Asks the socket instead of the settings, because a socket bound to port 0 has whatever free port
// the kernel picked. Gives 0 when the socket cannot be asked.
quint16 PortOf(int fd) {
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
}

// Puts a wait status into words that follow a subject, for example "exited with status 1" or "was
// killed by signal 9 (Killed)".
std::string ExitText(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::strsignal(signal);
        return "was killed by signal " + std::to_string(signal) +
               (name != nullptr ? std::string(" (") + name + ")" : std::string());
    }
    return "ended";
}

} // namespace

// ---- a front's process --------------------------------------------------------------------

// One child: watched through a pidfd (polled where the kernel has none), reaped once it ends.
// Released by a stopping FrontProcess, it is asked to end, killed after the grace, and goes
// by itself once reaped.
class FrontProcess::Child : public QObject {
public:
    Child(pid_t pid, QObject* parent) : QObject(parent), pid_(pid) {
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        // A pidfd turns readable when its process ends, so the exit arrives as an event. Without
        // one, Reap tries waitpid every 200 ms and sees the exit that much later at worst.
        if (pidfd_ >= 0) {
            ::fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
            notifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, [this] { Reap(); });
        } else {
            connect(&poll_, &QTimer::timeout, this, [this] { Reap(); });
            poll_.start(200);
        }
        killTimer_.setSingleShot(true);
        connect(&killTimer_, &QTimer::timeout, this, [this] { Kill(); });
    }
    ~Child() override {
        if (!reaped_) {
            // Going with the program: killed, and reaped (a killed process goes at once).
            Kill();
            ::waitpid(pid_, nullptr, 0);
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }

    // Once the child is reaped the kernel may give its number to another process, so the number is
    // no longer handed out, and Kill sends nothing.
    pid_t Pid() const { return reaped_ ? -1 : pid_; }
    void Kill() {
        if (!reaped_) ::kill(pid_, SIGKILL);
    }
    // Killed unless it has gone by itself within `grace`.
    void KillIn(std::chrono::seconds grace) {
        // A timer already running is left alone, so asking again does not lengthen the grace.
        if (!reaped_ && !killTimer_.isActive())
            killTimer_.start(static_cast<int>(std::chrono::milliseconds(grace).count()));
    }
    void Release(std::chrono::seconds grace) {
        // The FrontProcess that set this callback may be gone by the time the child ends. With it
        // empty, Reap deletes this object instead of calling back.
        onExit = nullptr;
        // Lives on until reaped, or until the program ends.
        setParent(QCoreApplication::instance());
        if (reaped_) {
            deleteLater();
            return;
        }
        ::kill(pid_, SIGTERM);
        killTimer_.start(static_cast<int>(std::chrono::milliseconds(grace).count()));
    }

    std::function<void(int status)> onExit;

private:
    void Reap() {
        if (reaped_) return;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // 0 means still running, and an interrupted wait is tried again at the next event or poll.
        // Any other failure is taken as the end, so that a child that cannot be waited for is not
        // watched for ever.
        if (r == 0 || (r < 0 && errno == EINTR)) return;
        reaped_ = true;
        poll_.stop();
        killTimer_.stop();
        // An ended process's pidfd stays readable, so a notifier left enabled would fire on every
        // turn of the event loop.
        if (notifier_ != nullptr) notifier_->setEnabled(false);
        if (onExit) {
            // Moved out before the call, so the callback runs once and is not destroyed under
            // itself when its owner lets go of this object.
            auto exit = std::move(onExit);
            onExit = nullptr;
            exit(status);
        } else {
            deleteLater();
        }
    }

    const pid_t pid_;
    int pidfd_ = -1;
    bool reaped_ = false;
    QSocketNotifier* notifier_ = nullptr;
    QTimer poll_;
    QTimer killTimer_;
};

// ---- FrontProcess -------------------------------------------------------------------------

FrontProcess::FrontProcess(Api& api, ServerSettings settings, FrontOptions options, QObject* parent)
    : QObject(parent), api_(api), settings_(std::move(settings)), options_(std::move(options)) {
    restart_.setSingleShot(true);
    connect(&restart_, &QTimer::timeout, this, [this] {
        if (!stopped_) StartFront();
    });
}

FrontProcess::~FrontProcess() {
    Stop();
}

std::string FrontProcess::Address() const {
    return (secure_ ? "https://" : "http://") + shownHost_ + ":" + std::to_string(port_);
}

pid_t FrontProcess::Pid() const {
    return child_ != nullptr ? child_->Pid() : -1;
}

bool FrontProcess::Listen() {
    const std::string& host = settings_.host;
    const auto refuse = [&](const std::string& why) {
        api_.Journal("Not listening on " + host + ": " + why);
        return false;
    };
    QHostAddress address;
    if (host == "localhost")
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(QString::fromStdString(host)))
        return refuse("Dashboard/host must be an IP address");
    const bool tls = !settings_.certificate.empty() || !settings_.privateKey.empty();
    if (!address.isLoopback() && (settings_.certificate.empty() || settings_.privateKey.empty()))
        return refuse("an address other than loopback needs Dashboard/certificate and "
                      "Dashboard/privateKey");
    if (tls) {
        // Checked here, so that what is wrong is said at once; the front reads them again.
        if (settings_.certificate.empty() || settings_.privateKey.empty())
            return refuse("TLS needs both Dashboard/certificate and Dashboard/privateKey");
        const auto identity = ReadTlsIdentity(settings_.certificate, settings_.privateKey);
        if (const auto* why = std::get_if<std::string>(&identity)) return refuse(*why);
    }
    listenFd_ = ListenOn(address, static_cast<quint16>(settings_.port));
    if (listenFd_ < 0)
        return refuse("port " + std::to_string(settings_.port) +
                      " cannot be opened (in use by another program?)");
    port_ = PortOf(listenFd_);
    // Set before StartFront, because the settings message it sends carries secure_.
    secure_ = tls;
    shownHost_ = address.protocol() == QAbstractSocket::IPv6Protocol
                     ? "[" + address.toString().toStdString() + "]"
                     : address.toString().toStdString();
    if (!StartFront()) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    api_.Journal("Listening on " + Address());
    return true;
}

// listenFd is the socket's number as the receiving front knows it: 4 in a spawned process, a
// duplicate's number for one in this process.
QJsonObject FrontProcess::SettingsMessage(int listenFd) const {
    return QJsonObject{
        {QStringLiteral("listen"), listenFd},
        {QStringLiteral("secure"), secure_},
        {QStringLiteral("certificate"), QString::fromStdString(settings_.certificate)},
        {QStringLiteral("privateKey"), QString::fromStdString(settings_.privateKey)},
        {QStringLiteral("passwordHash"), QString::fromStdString(settings_.passwordHash)},
        {QStringLiteral("metricsTokenHash"), QString::fromStdString(settings_.metricsTokenHash)},
        // Beyond loopback the token is asked for whatever the settings say.
        {QStringLiteral("metricsNeedToken"),
         settings_.metricsNeedToken || !IsLoopbackHost(settings_.host)},
        {QStringLiteral("limits"),
         QJsonObject{{QStringLiteral("files"), options_.limits.files},
                     {QStringLiteral("memoryMiB"), options_.limits.memoryMiB}}},
    };
}

bool FrontProcess::StartFront() {
    int fds[2];
    if (!Channel::Pair(fds)) {
        api_.Journal("Not serving the dashboard: no channel to its process (" + ErrorText(errno) +
                     ")");
        return false;
    }
    int listenFd = -1;
    if (options_.inProcess) {
        // A duplicate, so that listenFd_ stays open here for the next front whatever this one does
        // with its own descriptor.
        listenFd = ::fcntl(listenFd_, F_DUPFD_CLOEXEC, 0);
        inProcess_ = new Front(fds[1], api_.Core().Clock(), this);
        inProcess_->onEnded = [this](const std::string&) {
            if (link_ != nullptr) link_->End("could not serve");
        };
    } else {
        std::string program = options_.program;
        if (program.empty())
            program = QCoreApplication::applicationDirPath().toStdString() + "/tervalo-dashboard";
        // Above the numbers the child gets, so that no move overwrites another.
        const int channel = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        const int listener = ::fcntl(listenFd_, F_DUPFD_CLOEXEC, 10);
        ::close(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 leaves its copies without close-on-exec, so 3 and 4 survive into the program while
        // the originals do not. Had the listener been at 3, this first move would have overwritten
        // it; both start at 10 or above.
        posix_spawn_file_actions_adddup2(&actions, channel, 3);
        posix_spawn_file_actions_adddup2(&actions, listener, 4);
        // Nothing else of the guard's: not TWS's socket, not the log file.
        posix_spawn_file_actions_addclosefrom_np(&actions, 5);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A blocked or ignored signal stays so across exec. The empty mask and the default
        // dispositions let the front get the SIGTERM that Release sends, whatever this process
        // blocks or ignores.
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<std::string> args{program, "--channel", "3"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn returns the error number itself, so errno is not looked at. argv points into
        // the strings of args, which must neither move nor go before this call.
        const int error =
            ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(channel);
        ::close(listener);
        // This process has closed its copies of the front's end by now. Were one left open, the
        // death of the front would not show as the end of the channel.
        if (error != 0) {
            ::close(fds[0]);
            api_.Journal("Not serving the dashboard: cannot start " + program + " (" +
                         ErrorText(error) + ")");
            return false;
        }
        // The exit is seen only from the event loop, so even a child that dies at once finds
        // onExit set and link_ made.
        child_ = new Child(pid, this);
        child_->onExit = [this](int status) { ChildExited(status); };
        listenFd = 4;
    }
    link_ = new FrontLink(api_, fds[0], options_.link, this);
    link_->onEnded = [this](const std::string&) { LinkEnded(); };
    ++starts_;
    startedAt_ = std::chrono::steady_clock::now();
    link_->Start(SettingsMessage(listenFd));
    return true;
}

void FrontProcess::DropLink() {
    if (link_ != nullptr) {
        // Cleared before End, so that a link ended here on purpose does not come back through
        // LinkEnded and start the restart. The objects go by deleteLater because this can run
        // inside their own callbacks.
        link_->onEnded = nullptr;
        link_->End("stopped");
        link_->deleteLater();
        link_ = nullptr;
    }
    if (inProcess_ != nullptr) {
        inProcess_->onEnded = nullptr;
        inProcess_->deleteLater();
        inProcess_ = nullptr;
    }
}

void FrontProcess::LinkEnded() {
    if (child_ != nullptr) {
        // Without its channel the front is of no use. One that closed it is on its way out
        // and may say why with its exit status; one ended for what it did goes at once. Either
        // is journalled once reaped.
        if (link_ != nullptr && link_->Why() == "closed")
            child_->KillIn(kStopGrace);
        else
            child_->Kill();
        // The link is kept until ChildExited, which reads Why from it before dropping it.
        return;
    }
    const std::string why = link_ != nullptr ? link_->Why() : std::string();
    DropLink();
    Gone("The dashboard's front " + (why == "closed" ? std::string("closed its channel") : why));
}

void FrontProcess::ChildExited(int status) {
    child_->deleteLater();
    child_ = nullptr;
    const std::string why = link_ != nullptr ? link_->Why() : std::string();
    DropLink();
    // What the guard ended it for says more than the kill that followed.
    Gone("The dashboard's process " +
         (why.empty() || why == "closed" ? ExitText(status) : why + "; it was ended"));
}

void FrontProcess::Gone(const std::string& why) {
    if (stopped_) return;
    // A front that dies within a minute each time is restarted after 1, 2, 4, 8, 16, 30 and then
    // 30 seconds. One that ran for 60 seconds or more brings the pause back to 1 before it is
    // used.
    if (std::chrono::steady_clock::now() - startedAt_ >= kSteady) pause_ = kFirstPause;
    api_.Journal(why + "; starting it again in " + Seconds(pause_));
    restart_.start(static_cast<int>(std::chrono::milliseconds(pause_).count()));
    pause_ = std::min(pause_ * 2, kLongestPause);
}

void FrontProcess::Stop() {
    if (stopped_) return;
    // Set first: Gone and the restart timer both look at it, so nothing that ends from here on
    // starts another front. It also makes a second Stop, such as the destructor's, do nothing.
    stopped_ = true;
    restart_.stop();
    DropLink();
    if (child_ != nullptr) {
        child_->Release(kStopGrace);
        child_ = nullptr;
    }
    if (listenFd_ >= 0) {
        // Shut for every holder, a front that has not gone yet included, so that the port can
        // be bound again at once.
        ::shutdown(listenFd_, SHUT_RDWR);
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

} // namespace dashboard
