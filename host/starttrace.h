#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace velmora::host {

// For the start-up profile (tools/bench/startup.py --trace): with VELMORA_STARTUP_TRACE=1
// each step of the start prints "startup STEP MS" on standard error, MS being the system's
// monotonic clock in milliseconds, so the benchmark can place the steps after its own
// launch of the process.
inline void traceStartup(const char *step)
{
    static const bool enabled = [] {
        const char *value = std::getenv("VELMORA_STARTUP_TRACE");
        return value && value[0] == '1';
    }();
    if (!enabled)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "startup %s %.3f\n", step, double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6);
    std::fflush(stderr);
}

} // namespace velmora::host
