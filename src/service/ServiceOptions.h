#pragma once

#include <optional>
#include <string>
#include <vector>

namespace service {

// What tervalo-service is told on its command line.
struct ServiceOptions {
    // The settings file: connection, options and the guards as armed. "" is the window's
    // usual per-user file, so a desktop and the service may share one.
    std::string configFile;
    // Where the guards' moving state (a raised stop, the day's start, a lock) is kept when the
    // settings file is not to be written (/etc on a server); "" keeps it in the settings file.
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

// The text of --help.
std::string ServiceUsage();

} // namespace service
