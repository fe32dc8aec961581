// tervalo-service: the supervisor without a window, for an always-on server beside IB Gateway.
// It reads the settings file (the window's own unless --config names another), writes
// Tervalo.log (in --log-dir, else the current folder) and journals to standard output; it
// connects at start and again whenever the link is lost, and never waits for anybody.

#include "dashboard/MetricsToken.h"
#include "dashboard/Password.h"
#include "host/SupervisorHost.h"
#include "journal/JournalSinks.h"
#include "notices/NoticeConfig.h"
#include "notices/Notifier.h"
#include "service/ServiceOptions.h"
#include "service/ServiceStatus.h"
#include "service/SettingsLine.h"
#include "service/SystemdNotify.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

int UsageError(const std::string& problem) {
    std::fprintf(stderr, "tervalo-service: %s\n\n%s", problem.c_str(),
                 service::ServiceUsage().c_str());
    return 2;
}

int Refuse(const std::string& problem) {
    std::fprintf(stderr, "tervalo-service: %s\n", problem.c_str());
    return 2;
}

// A folder the service may write in, made (with its parents) when it is missing; "" when it
// is fine.
std::string WritableFolder(const std::string& folder, const char* option) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return std::string(option) + " " + folder + ": " + std::strerror(errno);
        if (slash == std::string::npos) break;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::string(option) + " " + folder + ": not a folder";
    if (::access(folder.c_str(), W_OK) != 0)
        return std::string(option) + " " + folder + ": " + std::strerror(errno);
    return {};
}

// What the service answers for itself where a window would ask the trader.
class Unattended : public supervisor::Observer {
public:
    explicit Unattended(supervisor::Supervisor& core) : core_(core) { core_.AddObserver(this); }
    ~Unattended() override { core_.RemoveObserver(this); }

    void MasterAccountWanted() override {
        if (said_) return;
        said_ = true;
        core_.AddJournalEntry("FA Master Account",
                              "TWS named several accounts and no master account chosen before is "
                              "among them: set Connection/faMasterAccount in the settings file "
                              "and start the service again",
                              true, 2, 10);
    }
    void AccountsChanged() override {
        if (!core_.MasterAccountWanted()) said_ = false;
    }

private:
    supervisor::Supervisor& core_;
    bool said_ = false;
};

// What systemd hears of the guard: READY=1 the first time it guards (connected, TWS linked to
// IB, the account whole), and a line of status whenever it changes (looked at once a second,
// and at once when the link moves). Nothing at all without NOTIFY_SOCKET.
class SystemdFace : public supervisor::Observer {
public:
    SystemdFace(supervisor::Supervisor& core, service::SystemdNotify& notify)
        : core_(core), notify_(notify) {
        if (notify_.Enabled()) core_.AddObserver(this);
    }
    ~SystemdFace() override {
        if (notify_.Enabled()) core_.RemoveObserver(this);
    }

    // Says what changed. After a batch of messages it looks only until the first READY: from
    // then on a tick costs it nothing.
    void Look() {
        if (!notify_.Enabled()) return;
        if (!ready_ && service::Guarding(core_)) {
            ready_ = true;
            status_ = service::ServiceStatus(core_);
            notify_.Ready(status_);
            return;
        }
        const std::string status = service::ServiceStatus(core_);
        if (status == status_) return;
        status_ = status;
        notify_.Status(status_);
    }
    void GuardsChanged() override {
        if (!ready_ && service::Guarding(core_)) Look();
    }
    void Supervised() override { Look(); }
    void LinkClosed() override { Look(); }
    void LinkChanged(bool) override { Look(); }

private:
    supervisor::Supervisor& core_;
    service::SystemdNotify& notify_;
    bool ready_ = false;
    std::string status_;
};

// One line of standard input, without its line end; none at its end.
std::optional<std::string> ReadLine() {
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// On a terminal: asked on standard error without echo.
std::optional<std::string> AskHidden(const char* question) {
    std::fputs(question, stderr);
    std::fflush(stderr);
    termios before{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &before) == 0;
    if (terminal) {
        termios quiet = before;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::optional<std::string> line = ReadLine();
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    std::fputs("\n", stderr);
    return line;
}

// --set-password: the dashboard's password into the settings file, as its Argon2id hash, on
// its one line: the trader's comments, order and other values stay as they were.
int SetPassword(const service::ServiceOptions& options) {
    std::optional<std::string> password;
    if (::isatty(STDIN_FILENO)) {
        password = AskHidden("Dashboard password: ");
        const std::optional<std::string> again = AskHidden("The same again: ");
        if (password && again != password) return Refuse("the two passwords differ: nothing set");
    } else {
        password = ReadLine();
    }
    if (!password) return Refuse("no password given: nothing set");
    if (const auto refusal = dashboard::PasswordRefusal(*password))
        return Refuse(*refusal + ": nothing set");
    const std::optional<std::string> hash = dashboard::HashPassword(*password);
    if (!hash) return Refuse("the password could not be hashed (out of memory?): nothing set");
    const std::string fileName = SavedSettings(options.configFile).FileName();
    if (options.configFile.empty()) {
        // The usual per-user file may not have its folder yet.
        if (const std::string problem =
                WritableFolder(fileName.substr(0, fileName.rfind('/')), "the settings folder");
            !problem.empty())
            return Refuse(problem + ": nothing set");
    }
    if (const std::string problem =
            service::WriteSettingsValue(fileName, "Dashboard", "passwordHash", *hash);
        !problem.empty())
        return Refuse("cannot write " + problem + ": nothing set");
    std::printf("Dashboard password set in %s\n", fileName.c_str());
    return 0;
}

// --set-metrics-token: a new token printed once, its SHA-256 alone into the settings file.
int SetMetricsToken(const service::ServiceOptions& options) {
    const std::string token = dashboard::NewMetricsToken();
    if (token.empty()) return Refuse("no random bytes for a token: nothing set");
    // Only its line of the trader's file changes, as for the password.
    const std::string fileName = SavedSettings(options.configFile).FileName();
    if (const std::string problem = service::WriteSettingsValue(fileName, "Metrics", "token",
                                                                dashboard::MetricsTokenHash(token));
        !problem.empty())
        return Refuse("cannot write " + problem + ": nothing set");
    std::fprintf(stderr,
                 "Metrics token set in %s. It is shown this once: give it to the scraper as\n"
                 "its bearer token. A running service takes it at its next start.\n",
                 fileName.c_str());
    std::printf("%s\n", token.c_str());
    return 0;
}

// --test-notice: one try on every channel set, each result printed.
int TestNotice(const service::ServiceOptions& options) {
    const SavedSettings file(options.configFile);
    std::vector<std::string> problems;
    auto channels = notices::MakeChannels(file.LoadNotices(), &problems);
    for (const std::string& problem : problems)
        std::fprintf(stderr, "tervalo-service: %s\n", problem.c_str());
    if (channels.empty()) {
        std::printf("No notice channel is set in %s\n", file.FileName().c_str());
        return 1;
    }
    const size_t count = channels.size();
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::pair<std::string, notices::SendResult>> results;
    notices::Notifier notifier(std::move(channels), [](const std::string&, const std::string&) {});
    notices::Notice notice;
    notice.title = "Test notice";
    notice.text = "Tervalo's notices reach you here";
    notice.when = std::chrono::system_clock::now();
    notifier.PostTest(notice, [&](const std::string& channel, const notices::SendResult& result) {
        std::lock_guard lock(mutex);
        results.emplace_back(channel, result);
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    // Each channel gives up within its own time limit.
    done.wait(lock, [&] { return results.size() == count; });
    bool all = true;
    for (const auto& [channel, result] : results) {
        all = all && result.ok;
        if (result.ok)
            std::printf("%s: sent\n", channel.c_str());
        else
            std::printf("%s: not sent: %s\n", channel.c_str(), result.error.c_str());
    }
    return all ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const service::ParsedOptions parsed = service::ParseServiceOptions(arguments);
    if (!parsed.options) return UsageError(parsed.problem);
    const service::ServiceOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(service::ServiceUsage().c_str(), stdout);
        return 0;
    }
    if (!options.configFile.empty() && ::access(options.configFile.c_str(), R_OK) != 0)
        return Refuse("no settings file to read at " + options.configFile + ": " +
                      std::strerror(errno));
    if (options.setPassword) return SetPassword(options);
    if (options.testNotice) return TestNotice(options);
    if (options.setMetricsToken) return SetMetricsToken(options);
    const std::string settingsFile = SavedSettings(options.configFile).FileName();
    const std::string stateFile =
        service::StateFile(options, settingsFile, [](const char* name) -> std::string {
            const char* value = std::getenv(name);
            return value ? value : "";
        });
    if (stateFile.empty())
        return Refuse("no folder for the guards' state (HOME is not set): give --state-dir");
    // The state file never replaces the settings file it is kept beside.
    if (stateFile == settingsFile)
        return Refuse("the state file " + stateFile +
                      " is the settings file: give another "
                      "--state-dir");
    for (const auto& [folder, option] :
         {std::pair{stateFile.substr(0, stateFile.rfind('/')),
                    options.stateDir.empty() ? "the state folder" : "--state-dir"},
          std::pair{options.logDir, "--log-dir"}}) {
        if (folder.empty()) continue;
        if (const std::string problem = WritableFolder(folder, option); !problem.empty())
            return Refuse(problem);
    }

    // SIGTERM and SIGINT end the run from the event loop, never inside a callback; one that
    // comes while the service starts waits there too.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return Refuse(std::string("cannot wait for signals: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (options.testHangOnUsr1) sigaction(SIGUSR1, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    service::SystemdNotify notify = service::SystemdNotify::FromEnvironment();
    if (!notify.Problem().empty())
        std::fprintf(stderr, "tervalo-service: %s\n", notify.Problem().c_str());

    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tervalo"));

    host::HostSettings settings;
    settings.settingsFile = options.configFile;
    settings.stateFile = stateFile;
    if (!options.logDir.empty()) settings.broker.logFileName = options.logDir + "/Tervalo.log";
    host::SupervisorHost host(settings);
    supervisor::Supervisor& core = host.Core();
    journal::StreamSink standardOutput(stdout, core.Clock());
    core.Journal().AddSink(&standardOutput);
    Unattended unattended(core);
    SystemdFace systemd(core, notify);
    // The pets come from the guard's own loop: a loop that hangs stops them, and systemd
    // restarts the service.
    QTimer petTimer;
    if (notify.PetInterval().count() > 0) {
        QObject::connect(&petTimer, &QTimer::timeout, [&notify] { notify.Pet(); });
        notify.Pet();
        petTimer.start(notify.PetInterval());
    }

    core.AddJournalEntry("Service Started", "OK");
    std::vector<std::string> problems;
    host.Start(&problems);
    if (!problems.empty()) {
        for (const std::string& problem : problems)
            std::fprintf(stderr, "tervalo-service: %s: %s\n", host.SettingsFileName().c_str(),
                         problem.c_str());
        core.Journal().RemoveSink(&standardOutput);
        return 2;
    }

    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        if (byte == SIGUSR1) {
            core.AddJournalEntry("Service Test", "Hanging the guard's loop (SIGUSR1)");
            for (;;)
                ::pause();
        }
        signalNotifier.setEnabled(false);
        notify.Stopping(byte == SIGINT ? "Stopping: interrupted (SIGINT)"
                                       : "Stopping: asked to stop (SIGTERM)");
        core.AddJournalEntry("Service Stopped",
                             byte == SIGINT ? "Interrupted (SIGINT)" : "Asked to stop (SIGTERM)");
        host.Stop();
        core.AddJournalEntry("Connection to TWS", "Disconnected: " + core.EndpointText());
        app.quit();
    });

    // With a password the dashboard is served; without one there is none, and nothing to say.
    if (!host.Saved().dashboard.passwordHash.empty()) host.ServeDashboard();

    // Unattended: a lost link is always taken up again, whatever the window's option says.
    core.autoReconnect = true;
    core.Connect();
    systemd.Look();
    const int status = app.exec();
    core.Journal().RemoveSink(&standardOutput);
    return status;
}
