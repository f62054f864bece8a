// Which vector instruction sets this CPU, and the OS, let us use.
#ifndef COMMON_CPU_FEATURES_H
#define COMMON_CPU_FEATURES_H

enum class SimdLevel { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The best level usable here: AVX2 needs the CPUID bits and the OS saving
// the AVX register state (XGETBV); other architectures get Scalar.
SimdLevel detectSimdLevel();

const char* simdLevelName(SimdLevel level);

// The best level, at most this CPU's, for which hasVariant says the build
// has a variant (Scalar always counts as having one).
SimdLevel bestLevelWith(bool (*hasVariant)(SimdLevel level));

#endif
