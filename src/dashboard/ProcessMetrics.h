#pragma once

#include <string>

namespace dashboard {

// This process's own figures in Prometheus's text format, named as Prometheus's client
// libraries name them (process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds, process_start_time_seconds),
// read from /proc/self. A figure that cannot be read is left out.
std::string ProcessMetricsText();

} // namespace dashboard
