/*
 * Counts the CPUs open to this process and parses a typed thread count, both kept within 1 and
 * kMaxThreads.
 */
#include "threads.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

int availableCpuCount()
{
    int count = 0;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        count = CPU_COUNT(&set);
#endif
    if (count <= 0)
        count = int(std::thread::hardware_concurrency());
    return count < 1 ? 1 : count > kMaxThreads ? kMaxThreads : count;
}

bool parseThreadCount(const char* text, int* threads)
{
    if (text == nullptr || *text == '\0')
        return false;
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        // Checked after every digit, so value never passes 2569 and cannot overflow, however long
        // the text is.
        if (value > kMaxThreads)
            return false;
    }
    if (value < 1)
        return false;
    *threads = value;
    return true;
}
