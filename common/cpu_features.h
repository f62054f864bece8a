// Which vector instruction sets this CPU, and the OS, let us use; the cap
// CHROMASITE_SIMD puts on them; and the choice, from a table of variants,
// of the entries a run uses.
#ifndef COMMON_CPU_FEATURES_H
#define COMMON_CPU_FEATURES_H

#include <cstddef>
#include <string>

enum class SimdLevel { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The best level usable here: AVX2 needs the CPUID bits and the OS saving
// the AVX register state (XGETBV); other architectures get Scalar.
SimdLevel detectSimdLevel();

const char* simdLevelName(SimdLevel level);

// The environment variable that caps the level the programs run.
constexpr const char* kSimdCapVariable = "CHROMASITE_SIMD";

// The level a run uses with the cap text (nullptr or empty: no cap) on a
// CPU that runs cpu: the lower of the two. A text that names no level
// leaves cpu and sets *known to false.
SimdLevel cappedSimdLevel(const char* cap, SimdLevel cpu, bool* known);

// The level the kernels of this process come from: this CPU's, capped by
// CHROMASITE_SIMD; read once.
SimdLevel simdLevelInUse();

// Empty when CHROMASITE_SIMD is unset, empty or names a level; else the
// refusal the programs print before doing anything.
std::string simdCapRefusal();

// The line --version adds when CHROMASITE_SIMD is set and names a level
// ("vector level: sse2 (CHROMASITE_SIMD=sse2, this CPU: avx2)\n"), else
// empty.
std::string simdCapVersionLine();

// One row of a kernel table: the level its variants need and a record of
// function pointers, null where the build has no variant at that level.
template <class Kernels> struct SimdVariant {
    SimdLevel level;
    Kernels kernels;
};

// The row of the level, or a record of nulls when the table has none.
template <class Kernels, size_t N>
Kernels variantAt(const SimdVariant<Kernels> (&table)[N], SimdLevel level)
{
    for (const SimdVariant<Kernels>& row : table)
        if (row.level == level)
            return row.kernels;
    return Kernels{};
}

// Each of the entries (pointers to members of Kernels, all of them) from
// the highest row at or below level that has it; the rows in increasing
// level.
template <auto... entries, class Kernels, size_t N>
Kernels bestVariants(const SimdVariant<Kernels> (&table)[N], SimdLevel level)
{
    static_assert(sizeof(Kernels) == sizeof...(entries) * sizeof(void (*)()),
                  "every entry of the record is named");
    Kernels best{};
    for (const SimdVariant<Kernels>& row : table) {
        if (int(row.level) > int(level))
            break;
        ((row.kernels.*entries != nullptr ? (void)(best.*entries = row.kernels.*entries) : (void)0),
         ...);
    }
    return best;
}

// The same at the level in use.
template <auto... entries, class Kernels, size_t N>
Kernels bestVariants(const SimdVariant<Kernels> (&table)[N])
{
    return bestVariants<entries...>(table, simdLevelInUse());
}

#endif
