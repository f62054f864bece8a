// The default memory budget, from what this process may use: the machine's
// memory (/proc/meminfo's MemTotal) and its control group's limit (cgroup
// v2 memory.max, v1 memory.limit_in_bytes, the smallest on the way up to
// the root). Both are fixed for the life of the machine or the group, so
// the budget is the same from run to run, unlike the memory free.
#include "stillstack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;
constexpr int64_t kGiB = int64_t(1) << 30;

// A limit file's number of bytes; 0 for "max", a file that is not there
// or anything else.
int64_t limitIn(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text.size() > 19)
        return 0;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The smallest limit of the group at path under root and of the groups
// above it; 0 for none.
int64_t smallestLimitUp(const std::string& root, std::string path, const char* file)
{
    int64_t smallest = 0;
    for (;;) {
        const int64_t limit = limitIn(root + path + (path == "/" ? "" : "/") + file);
        if (limit > 0 && (smallest == 0 || limit < smallest))
            smallest = limit;
        if (path.empty() || path == "/")
            return smallest;
        const size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
}

}   // namespace

int64_t memoryBudgetFor(int64_t machineBytes, int64_t limitBytes)
{
    int64_t usable = machineBytes > 0 ? machineBytes : 0;
    if (limitBytes > 0 && (usable == 0 || limitBytes < usable))
        usable = limitBytes;
    if (usable == 0)
        return kGiB;   // nothing known: the budget of old
    int64_t budget = usable < kGiB ? usable / 2 : std::max(usable / 4, kGiB);
    budget = std::min(budget, int64_t(kMaxMemoryBudgetMiB) * kMiB);
    return std::max(budget / kMiB, int64_t(1)) * kMiB;
}

int64_t machineMemoryBytes(const char* meminfoPath)
{
    std::ifstream in(meminfoPath);
    std::string line;
    while (std::getline(in, line)) {
        long long kib = 0;
        if (std::sscanf(line.c_str(), "MemTotal: %lld kB", &kib) == 1 && kib > 0)
            return int64_t(kib) * 1024;
    }
    return 0;
}

int64_t cgroupMemoryLimitBytes(const char* procSelfCgroup, const std::string& cgroupRoot)
{
    std::ifstream in(procSelfCgroup);
    std::string line;
    int64_t smallest = 0;
    while (std::getline(in, line)) {
        // hierarchy-ID:controllers:path
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        int64_t limit = 0;
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            limit = smallestLimitUp(cgroupRoot, path, "memory.max");   // v2
        } else {
            std::stringstream names(controllers);
            std::string name;
            while (std::getline(names, name, ','))
                if (name == "memory")
                    limit = smallestLimitUp(cgroupRoot + "/memory", path,
                                            "memory.limit_in_bytes");   // v1
        }
        if (limit > 0 && (smallest == 0 || limit < smallest))
            smallest = limit;
    }
    return smallest;
}

int64_t defaultMemoryBudget()
{
    return memoryBudgetFor(machineMemoryBytes("/proc/meminfo"),
                           cgroupMemoryLimitBytes("/proc/self/cgroup", "/sys/fs/cgroup"));
}
