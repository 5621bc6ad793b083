// CPU time and memory of a process, as the kernel counts them.
#pragma once

#include <sys/types.h>

namespace bench {

// User plus system seconds of this process, all its threads (its children not included).
double ownCpuSeconds();
// User plus system seconds of another process; negative when it cannot be read.
double cpuSeconds(pid_t pid);

// Starts a new peak of this process's resident memory from what it holds now.
void resetOwnPeakRss();
// The peak resident memory in KiB (0 for this process); negative when it cannot be read.
long peakRssKiB(pid_t pid = 0);

}  // namespace bench
