/*
 * Turns what CPUID and XGETBV report into one SimdLevel, lowers it by the cap in the environment
 * and words that cap for messages. simdLevelInUse keeps the level of its first call for the whole
 * process, while the two text functions read the environment afresh, so the variable has to stay
 * unchanged during a run for them to agree.
 */
#include "cpu_features.h"

#include <cstdlib>
#include <cstring>

#if QS_X86
#include <cpuid.h>

#include <cstdint>

namespace {

// XCR0 through XGETBV, written out so that no file needs XSAVE flags.
uint64_t readXcr0()
{
    uint32_t eax = 0;
    uint32_t edx = 0;
    // ecx = 0 selects XCR0. The instruction faults unless the OS has set OSXSAVE, which is why
    // detectSimdLevel tests that bit before it calls here.
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return uint64_t(edx) << 32 | eax;
}

}   // namespace

SimdLevel detectSimdLevel()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return SimdLevel::Scalar;
    if (!(edx & bit_SSE2))
        return SimdLevel::Scalar;
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    // The OS must save XMM (bit 1) and YMM (bit 2) state on context switches.
    if (!osxsave || !avx || (readXcr0() & 0x6) != 0x6)
        return SimdLevel::Sse2;
    // This call overwrites ebx and ecx, so the bits of leaf 1 had to be taken out first.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) || !(ebx & bit_AVX2))
        return SimdLevel::Sse2;
    return SimdLevel::Avx2;
}

#else

SimdLevel detectSimdLevel()
{
    return SimdLevel::Scalar;
}

#endif

const char* simdLevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Avx2:
        return "avx2";
    case SimdLevel::Sse2:
        return "sse2";
    case SimdLevel::Scalar:
        break;
    }
    return "scalar";
}

SimdLevel cappedSimdLevel(const char* cap, SimdLevel cpu, bool* known)
{
    *known = true;
    if (cap == nullptr || *cap == '\0')
        return cpu;
    // The match is exact, so "AVX2" is unknown. "sse2" on an Avx2 CPU gives Sse2; "avx2" on an
    // Sse2 CPU stays Sse2.
    for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2})
        if (std::strcmp(cap, simdLevelName(level)) == 0)
            return int(level) < int(cpu) ? level : cpu;
    *known = false;
    return cpu;
}

SimdLevel simdLevelInUse()
{
    static const SimdLevel level = [] {
        bool known = true;
        return cappedSimdLevel(std::getenv(kSimdCapVariable), detectSimdLevel(), &known);
    }();
    return level;
}

std::string simdCapRefusal()
{
    const char* cap = std::getenv(kSimdCapVariable);
    bool known = true;
    cappedSimdLevel(cap, SimdLevel::Scalar, &known);
    if (known)
        return "";
    // cap can't be null here, since a null cap counts as known.
    return std::string(kSimdCapVariable) + " must be scalar, sse2 or avx2, not \"" + cap + "\"";
}

std::string simdCapVersionLine()
{
    const char* cap = std::getenv(kSimdCapVariable);
    if (cap == nullptr || *cap == '\0' || !simdCapRefusal().empty())
        return "";
    return std::string("vector level: ") + simdLevelName(simdLevelInUse()) + " (" +
           kSimdCapVariable + "=" + cap + ", this CPU: " + simdLevelName(detectSimdLevel()) + ")\n";
}
