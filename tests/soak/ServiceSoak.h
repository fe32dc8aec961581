#pragma once

// The soak run of tervalo-service: the service as a process against the demo account for the
// whole run, its guards armed in its settings file, firing as the simulator puts the
// positions back, and armed anew every so often as a trader does on a server: a new settings
// file and a restart of the service.

#include <string>

namespace soak {

struct ServiceSoakOptions {
    std::string service; // the tervalo-service program
    long long seconds = 1800;
    long long reportEvery = 60;
    double ticksPerSecond = 1000;
    // After each start of the service: its memory and descriptors are taken then, and may
    // grow by at most `rssGrowthKib` and `fdGrowth` until it is stopped.
    long long warmUp = 120;
    long long rssGrowthKib = 4096;
    long long fdGrowth = 2;
    unsigned long long seed = 1;
    long long restartEvery = 0; // seconds between TWS restarts; 0 for none
    long long rearmEvery = 600; // seconds between new armings; 0 for none
};

// Runs it, prints the figures as it goes and a summary; 0 when nothing was found wrong.
// Call before any thread exists: the simulator is forked.
int RunServiceSoak(const ServiceSoakOptions& options);

} // namespace soak
