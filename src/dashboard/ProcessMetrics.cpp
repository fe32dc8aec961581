/*
 * Writes the process's CPU time, start time, memory and descriptor counts as Prometheus text.
 * ProcessMetricsText reads the figures from /proc and the system's limits, and Metric appends each
 * with its HELP and TYPE lines. The groups are independent: when the stat fields fail, the
 * descriptor figures still follow.
 */
#include "dashboard/ProcessMetrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace dashboard {

namespace {

// 17 significant digits are enough to read the same double back.
void Metric(std::string& text, const char* name, const char* type, const char* help, double value) {
    char number[40];
    std::snprintf(number, sizeof number, "%.17g", value);
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
            name + " " + number + "\n";
}

// The fields of /proc/self/stat after the command's name, which may hold spaces: the first of
// them is the state, field 3.
std::vector<std::string> StatFields() {
    std::ifstream in("/proc/self/stat");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last ')' is sought, as the command's name may itself hold one.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 1));
    return {std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
}

double BootTime() {
    std::ifstream in("/proc/stat");
    std::string key;
    while (in >> key) {
        if (key == "btime") {
            double seconds = 0;
            in >> seconds;
            return seconds;
        }
        // Skips the rest of the line, so that the next key read is a line's first word and not a
        // number from this one.
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

} // namespace

std::string ProcessMetricsText() {
    std::string text;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    // Field n of the file is f[n - 3]: utime, field 14, is f[11], and rss, field 24, is f[21],
    // hence the need for more than 21 entries.
    const std::vector<std::string> f = StatFields();
    // Fields 14 and 15 (utime, stime), 22 (starttime), 23 (vsize), 24 (rss), from field 3.
    if (f.size() > 21 && ticks > 0) {
        try {
            Metric(text, "process_cpu_seconds_total", "counter",
                   "Total user and system CPU time spent in seconds.",
                   (std::stod(f[11]) + std::stod(f[12])) / ticks);
            // Read once: it runs on the guards' thread, a few times a second.
            static const double boot = BootTime();
            // BootTime gives 0 when it finds no btime, and the figure is then left out. The start
            // time counts ticks since boot: 5000 at 100 ticks a second is boot + 50 s.
            if (boot > 0)
                Metric(text, "process_start_time_seconds", "gauge",
                       "Start time of the process since unix epoch in seconds.",
                       boot + std::stod(f[19]) / ticks);
            Metric(text, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
                   std::stod(f[20]));
            Metric(text, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
                   std::stod(f[21]) * page);
        } catch (const std::exception&) {
            text.clear(); // a figure half read is none
        }
    }
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        double open = 0;
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ++open;
        ::closedir(dir);
        Metric(text, "process_open_fds", "gauge", "Number of open file descriptors.",
               open - 1); // less the one reading the folder
    }
    rlimit limit{};
    // Without a limit there is no number to give, so the metric is left out.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        Metric(text, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
               static_cast<double>(limit.rlim_cur));
    return text;
}

} // namespace dashboard
