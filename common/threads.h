// Thread counts, shared by both programs' command lines.
#ifndef COMMON_THREADS_H
#define COMMON_THREADS_H

// The most worker threads either program starts; more would only add
// frames in flight (memory) on any machine there is.
constexpr int kMaxThreads = 256;

// The number of CPUs this process may run on (its affinity mask, not the
// machine's core count), at least 1 and at most kMaxThreads.
int availableCpuCount();

// A thread count as typed after -threads: decimal digits only, 1 to
// kMaxThreads. False for anything else ("0", "-2", "4x", "", "999").
bool parseThreadCount(const char* text, int* threads);

#endif
