// Packed 10- and 12-bit DPX components (packing 0) with AVX2: sixteen per
// step, from 20 or 24 bytes. This file alone is compiled with AVX2 enabled.
//
// In both byte orders the file's bytes hold one stream of bits: in "SDPX"
// files each byte from its top bit down, in "XPDS" files from its bottom
// bit up. Component k starts at bit k x bits of the stream, in byte
// k x bits / 8 at offset o = k x bits % 8, and lies within that byte and
// the next (o + bits <= 16 for 10 and 12 bits). Each 128-bit lane takes
// eight components from bits bytes: a byte shuffle puts a component's two
// bytes in one 16-bit lane (the earlier byte high in SDPX order, low in
// XPDS order), a multiply by a power of two drops the bits above it
// (a shift left by o in SDPX order, by 16 - bits - o in XPDS order), and
// a shift right by 16 - bits drops those below it.
#include "stillstack.h"

#include <immintrin.h>

namespace {

// The shuffle and the multipliers for one depth and byte order; both
// 128-bit lanes alike, each from its own load.
struct PackedSteps {
    alignas(32) char shuffle[32];
    alignas(32) uint16_t scale[16];
};

constexpr PackedSteps packedSteps(int bits, bool bigEndian)
{
    PackedSteps s{};
    for (int k = 0; k < 16; ++k) {
        const int bit = (k % 8) * bits, byte = bit / 8, offset = bit % 8;
        s.shuffle[2 * k] = char(bigEndian ? byte + 1 : byte);
        s.shuffle[2 * k + 1] = char(bigEndian ? byte : byte + 1);
        s.scale[k] = uint16_t(1u << (bigEndian ? offset : 16 - bits - offset));
    }
    return s;
}

constexpr PackedSteps kSteps10Be = packedSteps(10, true);
constexpr PackedSteps kSteps10Le = packedSteps(10, false);
constexpr PackedSteps kSteps12Be = packedSteps(12, true);
constexpr PackedSteps kSteps12Le = packedSteps(12, false);

template <int bits>
size_t unpackGroups(const uint8_t* p, size_t count, const PackedSteps& steps, uint16_t* out)
{
    constexpr size_t kGroupBytes = 2 * bits;   // sixteen components
    const size_t bytes = (count * bits + 31) / 32 * 4;
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(steps.shuffle));
    const __m256i scale = _mm256_load_si256(reinterpret_cast<const __m256i*>(steps.scale));
    size_t i = 0;
    // The upper lane's load reads 16 bytes from bits bytes in.
    for (size_t at = 0; i + 16 <= count && at + bits + 16 <= bytes;
         i += 16, at += kGroupBytes, out += 16) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + bits)), 1);
        const __m256i pairs = _mm256_shuffle_epi8(v, shuffle);
        const __m256i values = _mm256_srli_epi16(_mm256_mullo_epi16(pairs, scale), 16 - bits);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), values);
    }
    return i;
}

}   // namespace

void unpackDpxPackedAvx2(const uint8_t* words, size_t count, int bits, bool bigEndian,
                         uint16_t* out)
{
    size_t done = 0;
    if (bits == 10)
        done = unpackGroups<10>(words, count, bigEndian ? kSteps10Be : kSteps10Le, out);
    else if (bits == 12)
        done = unpackGroups<12>(words, count, bigEndian ? kSteps12Be : kSteps12Le, out);
    _mm256_zeroupper();
    // The rest from the word after the last whole group.
    unpackDpxPackedReference(words + done * size_t(bits) / 8, count - done, bits, bigEndian,
                             out + done);
}
