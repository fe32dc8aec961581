/*
 * Turns the service's command line into options and works out which file holds the guards' moving
 * state. ParseServiceOptions goes through the arguments once, left to right, and stops at the
 * first one it cannot use. StateFile takes the resulting options with the settings file's path and
 * tries one place after another, the most explicit first. Neither touches the disk: StateFile only
 * builds a path, and it sees environment variables through the function passed in.
 */
#include "service/ServiceOptions.h"

namespace service {

// Switches refuse a value and path options demand one. An option given twice is no error: for a
// path, the later one wins. Switches are not checked against each other, so --help with
// --set-password comes back with both set and the caller decides which goes first.
ParsedOptions ParseServiceOptions(const std::vector<std::string>& arguments) {
    ServiceOptions options;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        std::string name = arguments[k];
        std::optional<std::string> value;
        // Splits at the first '=', so "--config=a=b.conf" gives the value "a=b.conf". Searching
        // from position 0 tests the prefix alone. Without a leading "--" nothing is split: "-h=1"
        // stays whole and ends as an unknown option.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "--help" || name == "-h") {
            // A value can come only from the '=' form at this point: "--help=yes" is refused here,
            // while "--help yes" passes and then fails on "yes" as an unknown option.
            if (value) return {std::nullopt, name + " takes no value"};
            options.help = true;
            continue;
        }
        if (name == "--set-password") {
            if (value) return {std::nullopt, name + " takes no value"};
            options.setPassword = true;
            continue;
        }
        if (name == "--set-metrics-token") {
            if (value) return {std::nullopt, name + " takes no value"};
            options.setMetricsToken = true;
            continue;
        }
        if (name == "--test-notice") {
            if (value) return {std::nullopt, name + " takes no value"};
            options.testNotice = true;
            continue;
        }
        if (name == "--test-hang-on-sigusr1") {
            if (value) return {std::nullopt, name + " takes no value"};
            options.testHangOnUsr1 = true;
            continue;
        }
        // The options that take a path share the steps below; a null target means the name matched
        // nothing.
        std::string* target = name == "--config"      ? &options.configFile
                              : name == "--state-dir" ? &options.stateDir
                              : name == "--log-dir"   ? &options.logDir
                                                      : nullptr;
        if (target == nullptr) return {std::nullopt, "unknown option \"" + name + "\""};
        if (!value) {
            if (k + 1 >= arguments.size()) return {std::nullopt, name + " needs a value"};
            // Moves k past the argument used as the value, or the loop would read it again as an
            // option. Its form is not examined: after --config, even "--help" is taken as a file
            // name.
            value = arguments[++k];
        }
        // In ServiceOptions "" stands for the default, so an empty path could not be told from an
        // option that was not given. This catches both "--config=" and an empty following
        // argument.
        if (value->empty()) return {std::nullopt, name + " needs a value"};
        *target = *value;
    }
    return {options, {}};
}

std::string StateFile(const ServiceOptions& options, const std::string& settingsFile,
                      const std::function<std::string(const char*)>& environment) {
    if (!options.stateDir.empty()) return options.stateDir + "/state.conf";
    // One folder per service instance: the file can keep its plain name.
    const std::string systemd = environment("STATE_DIRECTORY");
    // Without a ':' find gives npos and substr keeps the whole string. "/var/lib/a:/var/lib/b"
    // gives "/var/lib/a/state.conf"; an unset variable leaves `first` empty and the search goes on
    // below.
    if (const std::string first = systemd.substr(0, systemd.find(':')); !first.empty())
        return first + "/state.conf";
    // One folder for the user's services: the file is named after the settings file.
    std::string name = settingsFile.substr(settingsFile.rfind('/') + 1);
    // The size test keeps a file called just ".conf" from losing its whole name. "/etc/paper.conf"
    // has become "paper.conf" above and is "paper" after this, which ends as "paper.state.conf".
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0)
        name.resize(name.size() - 5);
    // Reached when the path is empty or ends in '/'.
    if (name.empty()) name = "Tervalo";
    std::string base = environment("XDG_STATE_HOME");
    // A relative folder would depend on where the service was started, so it counts as unset; HOME
    // is held to the same rule.
    if (base.empty() || base.front() != '/') {
        const std::string home = environment("HOME");
        if (home.empty() || home.front() != '/') return {};
        base = home + "/.local/state";
    }
    return base + "/tervalo/" + name + ".state.conf";
}

// Adjacent literals are joined with nothing between them, so each must carry its own "\n". The
// text is not derived from the parser: a change to an option or a default has to be made here too.
std::string ServiceUsage() {
    return "Usage: tervalo-service [--config FILE] [--state-dir DIR] [--log-dir DIR] [--help]\n"
           "       tervalo-service [--config FILE] --set-password\n"
           "       tervalo-service [--config FILE] --set-metrics-token\n"
           "       tervalo-service [--config FILE] --test-notice\n"
           "\n"
           "Tervalo without a window: guards one Interactive Brokers account beside TWS or IB\n"
           "Gateway, connects at start and again whenever the link is lost, and journals every\n"
           "operation to standard output and to Tervalo.log.\n"
           "\n"
           "  --config FILE    the settings file: the connection (host, port, client id), the\n"
           "                   options and the guards as armed (default: the window's own,\n"
           "                   ~/.config/Tervalo/Tervalo.conf)\n"
           "  --state-dir DIR  keep what the guards change as they run (a raised stop, the\n"
           "                   day's starting equity, a lock) in DIR/state.conf (default:\n"
           "                   $STATE_DIRECTORY/state.conf when systemd gives one, else\n"
           "                   ~/.local/state/tervalo/NAME.state.conf for the settings file\n"
           "                   NAME.conf, in $XDG_STATE_HOME when set); the service never\n"
           "                   writes the settings file\n"
           "  --log-dir DIR    write Tervalo.log in DIR (default: the current folder)\n"
           "  --set-password   set the dashboard's password and exit without starting: asked\n"
           "                   twice, not shown, on a terminal; one line of standard input\n"
           "                   otherwise; at least 8 characters. Only the line\n"
           "                   Dashboard/passwordHash of the settings file changes. With a\n"
           "                   password the service serves the dashboard (Dashboard/host and\n"
           "                   Dashboard/port, 127.0.0.1:8490 unless set)\n"
           "  --set-metrics-token\n"
           "                   make a new token for scraping /metrics from another host, print\n"
           "                   it once, keep only its SHA-256 as Metrics/token and exit; the\n"
           "                   token before it stops working\n"
           "  --test-notice    send a test notice to every channel of the settings file's\n"
           "                   Notices group, print each result and exit (0 when all went)\n"
           "  --help           show this text\n"
           "\n"
           "SIGTERM or SIGINT disconnects, saves the guards and exits with 0. A settings file\n"
           "or an option that cannot be used exits with 2 and says why.\n";
}

} // namespace service
