/*
 * Finds the highest vector level that both CPU and OS support and lets callers lower it to one
 * they have code for. Detection climbs from SSE2 to AVX2 and stops at the first missing
 * requirement; bestLevelWith walks down from there. Nothing is cached, so each call queries the
 * CPU again.
 */
#include "cpu_features.h"

#if QS_X86
#include <cpuid.h>

#include <cstdint>

namespace {

// XCR0 through XGETBV, written out so that no file needs XSAVE flags.
uint64_t readXcr0()
{
    uint32_t eax = 0;
    uint32_t edx = 0;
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
    // OSXSAVE must be tested before readXcr0 runs, because XGETBV faults without it.
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    // The OS must save XMM (bit 1) and YMM (bit 2) state on context switches.
    if (!osxsave || !avx || (readXcr0() & 0x6) != 0x6)
        return SimdLevel::Sse2;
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

SimdLevel bestLevelWith(bool (*hasVariant)(SimdLevel level))
{
    int level = int(detectSimdLevel());
    // Stops at Scalar without asking hasVariant about it.
    while (level > int(SimdLevel::Scalar) && !hasVariant(SimdLevel(level)))
        --level;
    return SimdLevel(level);
}
