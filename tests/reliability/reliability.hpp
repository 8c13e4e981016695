// Shared pieces of the reliability tests: how long to run and the server's vital signs read
// from /proc (connections and recognisable file contents are in support/loopback.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace orvessa::testing {

// The length of the timed parts: ORVESSA_RELIABILITY_SECONDS, or a few seconds for the test
// command (scripts/reliability.sh passes longer runs).
std::chrono::seconds run_seconds(int short_default = 3);
// An integer setting from the environment, or `fallback`.
long setting(char const* name, long fallback);

// Raises this process's soft descriptor limit to its hard limit (children inherit it); the
// new soft limit.
unsigned long raise_descriptor_limit();

// A process's open descriptors, CPU time (user + system), resident and peak resident memory.
std::size_t descriptors_of(pid_t pid);
// The count once it has stopped changing (connections of earlier requests closed).
std::size_t settled_descriptors_of(pid_t pid);
double cpu_seconds_of(pid_t pid);
long resident_kib_of(pid_t pid);

// A line the long-run script collects into the figures of docs/reliability.md.
void figure(std::string_view name, std::string const& value);

}  // namespace orvessa::testing
