#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace service {

// What tervalo-service is told on its command line.
struct ServiceOptions {
    // The settings file: connection, options and the guards as armed. "" is the window's
    // usual per-user file, so a desktop and the service may share one.
    std::string configFile;
    // Where the guards' moving state (a raised stop, the day's start, a lock) is kept; ""
    // picks a folder of its own (StateFile). The settings file is never written.
    std::string stateDir;
    // Where Tervalo.log goes; "" is the current folder.
    std::string logDir;
    bool help = false;
    // Set the dashboard's password in the settings file and exit, without starting.
    bool setPassword = false;
    // Make a new token for /metrics, print it, keep its hash in the settings file and exit.
    bool setMetricsToken = false;
    // Send a test notice to every channel set, print each result and exit.
    bool testNotice = false;
    // For the tests of systemd's watchdog alone, and left out of --help: SIGUSR1 makes the
    // guard's loop hang for good, as a supervisor stuck in a call would.
    bool testHangOnUsr1 = false;
};

// The options, or the reason they cannot be used ("unknown option --x", "--config needs a
// file"). `--name value` and `--name=value` both work.
struct ParsedOptions {
    std::optional<ServiceOptions> options;
    std::string problem;
};
ParsedOptions ParseServiceOptions(const std::vector<std::string>& arguments);

// Where the service keeps what the guards change as they run, so that it never writes the
// settings file `settingsFile` (the full path): DIR/state.conf for --state-dir DIR; else
// $STATE_DIRECTORY/state.conf (systemd's StateDirectory=, the first when it names several);
// else $XDG_STATE_HOME/tervalo/NAME.state.conf, ~/.local/state/tervalo/NAME.state.conf
// without it, for a settings file NAME.conf. "" when none of them is known (no HOME).
// `environment` looks a variable up ("" when unset).
std::string StateFile(const ServiceOptions& options, const std::string& settingsFile,
                      const std::function<std::string(const char*)>& environment);

// The text of --help.
std::string ServiceUsage();

} // namespace service
