/*
 * Reads run settings from the environment and a process's open descriptors, CPU time and resident
 * memory from its /proc entries, and prints named figures on standard output. Each reader opens
 * and parses its /proc file afresh on every call and keeps no state between calls.
 * settled_descriptors_of builds on descriptors_of by sampling it again and again until the count
 * holds still.
 */
#include "reliability/reliability.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace orvessa::testing {

long setting(char const* name, long fallback)
{
    char const* value = std::getenv(name);
    // atol turns "12" into 12, but text that is not a number gives 0 rather than the fallback;
    // only an unset or empty variable gives the fallback.
    return value != nullptr && *value != '\0' ? std::atol(value) : fallback;
}

std::chrono::seconds run_seconds(int short_default)
{
    return std::chrono::seconds(setting("ORVESSA_RELIABILITY_SECONDS", short_default));
}

unsigned long raise_descriptor_limit()
{
    rlimit limit{};
    // The results of getrlimit and setrlimit are not checked; the final getrlimit reports the soft
    // limit actually in force, which the caller compares with what it needs.
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<unsigned long>(limit.rlim_cur);
}

std::size_t descriptors_of(pid_t pid)
{
    std::size_t count = 0;
    std::error_code error;
    // Any error, such as the process having exited, ends the count and returns what was counted so
    // far, possibly 0.
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

std::size_t settled_descriptors_of(pid_t pid)
{
    std::size_t count = descriptors_of(pid);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Returns after four samples in a row, 50 ms apart, equal the one before (about 200 ms without
    // change), or after 5 seconds; either way it returns the last count.
    for (int same = 0; same < 4 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::size_t const now = descriptors_of(pid);
        same = now == count ? same + 1 : 0;
        count = now;
    }
    return count;
}

double cpu_seconds_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks; the fields after it are counted from its ")".
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Fields 14 and 15 are user and system time in clock ticks; for example, 150 + 100 ticks at
    // 100 ticks a second give 2.5 seconds.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long resident_kib_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // A line such as "VmRSS:   51200 kB" gives 51200, because stol skips the blanks and stops
        // at " kB"; -1 is returned when no such line is read.
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

void figure(std::string_view name, std::string const& value)
{
    // std::endl flushes, so each figure reaches the output even if the run ends abruptly
    // afterwards.
    std::cout << "[figure] " << name << ": " << value << std::endl;
}

}  // namespace orvessa::testing
