// Linear light to E': the transfer functions of float stills, halves, and
// E' as a code value.
//
// Each curve is its standard's formula in double precision with the
// constants as the standard writes them; the half table is that formula
// evaluated once per half, so looking a half up gives the very doubles the
// formula gives.
#include "colour_kernels.h"

#include <cmath>
#include <cstring>

namespace {

// SMPTE ST 2084.
constexpr double kPqM1 = 2610.0 / 16384;
constexpr double kPqM2 = 2523.0 / 4096 * 128;
constexpr double kPqC1 = 3424.0 / 4096;
constexpr double kPqC2 = 2413.0 / 4096 * 32;
constexpr double kPqC3 = 2392.0 / 4096 * 32;
constexpr double kPqPeakNits = 10000;

// BT.2100 HLG.
constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 0.28466892;
constexpr double kHlgC = 0.55991073;

// The curve on 0 .. top, no clipping.
double curve(Transfer transfer, double l, double nits)
{
    switch (transfer) {
    case Transfer::Linear:
        return l;
    case Transfer::Srgb:
        return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
    case Transfer::Bt709:
        return l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099;
    case Transfer::Pq: {
        const double y = l * nits / kPqPeakNits;
        const double p = std::pow(y, kPqM1);
        return std::pow((kPqC1 + kPqC2 * p) / (1 + kPqC3 * p), kPqM2);
    }
    case Transfer::Hlg:
        return l <= 1.0 / 12 ? std::sqrt(3 * l) : kHlgA * std::log(12 * l - kHlgB) + kHlgC;
    }
    return 0;
}

struct TransferWord {
    const char* word;
    Transfer transfer;
};
const TransferWord kTransferWords[] = {
    {"linear", Transfer::Linear}, {"srgb", Transfer::Srgb}, {"bt709", Transfer::Bt709},
    {"pq", Transfer::Pq},         {"hlg", Transfer::Hlg},
};

uint32_t floatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}   // namespace

namespace {

// halfOfFloat, with the floats of normal halves and zeros told from their
// bits alone (a half's 10-bit mantissa leaves the float's low 13 bits
// clear); the others as halfOfFloat tells them.
bool halfOfFloatQuickly(float value, uint16_t* half)
{
    const uint32_t bits = floatBits(value);
    const uint32_t exponent = bits >> 23 & 0xFF;
    if ((bits & 0x1FFF) == 0 && exponent >= 113 && exponent <= 142) {
        *half = uint16_t((bits >> 16 & 0x8000) | (exponent - 112) << 10 | (bits >> 13 & 0x3FF));
        return true;
    }
    if ((bits & 0x7FFFFFFF) == 0) {
        *half = uint16_t(bits >> 16);
        return true;
    }
    return halfOfFloat(value, half);
}

}   // namespace

bool parseTransfer(const char* word, Transfer* transfer)
{
    for (const TransferWord& w : kTransferWords)
        if (std::strcmp(word, w.word) == 0) {
            *transfer = w.transfer;
            return true;
        }
    return false;
}

const char* transferName(Transfer transfer)
{
    for (const TransferWord& w : kTransferWords)
        if (w.transfer == transfer)
            return w.word;
    return "?";
}

bool transferNitsAreValid(double nits)
{
    return nits > 0 && nits <= kPqPeakNits;
}

double transferTop(Transfer transfer, double nits)
{
    return transfer == Transfer::Pq ? kPqPeakNits / nits : 1.0;
}

bool transferClips(Transfer transfer, double linear, double nits)
{
    // Written so that NaN, which compares false, clips.
    return !(linear >= 0 && linear <= transferTop(transfer, nits));
}

double applyTransfer(Transfer transfer, double linear, double nits)
{
    const double top = transferTop(transfer, nits);
    const double l = linear > top ? top : linear > 0 ? linear : 0.0;   // NaN gives 0
    return curve(transfer, l, nits);
}

float halfToFloat(uint16_t half)
{
    const uint32_t sign = uint32_t(half >> 15) << 31;
    const uint32_t exponent = uint32_t(half >> 10) & 0x1F;
    const uint32_t mantissa = half & 0x3FF;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | mantissa << 13;   // infinities, NaNs with their payload
    } else if (exponent != 0) {
        bits = sign | (exponent + 112) << 23 | mantissa << 13;
    } else {
        // Zero and subnormals: mantissa x 2^-24, exact in a float.
        const float magnitude = std::ldexp(float(mantissa), -24);
        bits = sign | floatBits(magnitude);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool halfOfFloat(float value, uint16_t* half)
{
    if (std::isnan(value))
        return false;
    const uint32_t bits = floatBits(value);
    const uint16_t sign = uint16_t(bits >> 16 & 0x8000);
    const int exponent = int(bits >> 23 & 0xFF) - 127;
    const uint32_t mantissa = bits & 0x7FFFFF;
    uint16_t candidate;
    if (exponent == 128) {
        candidate = uint16_t(sign | 0x7C00);   // infinity
    } else if (exponent > 15) {
        return false;
    } else if (exponent >= -14) {
        candidate = uint16_t(sign | (exponent + 15) << 10 | mantissa >> 13);
    } else if (exponent >= -24) {
        // A subnormal half: the whole significand, shifted into 10 bits.
        candidate = uint16_t(sign | (mantissa | 0x800000) >> (-exponent - 1));
    } else {
        candidate = sign;   // zero, or a float below every half
    }
    // The candidate drops bits the float may have: it is the float's half
    // only when it gives the float back.
    if (floatBits(halfToFloat(candidate)) != bits)
        return false;
    *half = candidate;
    return true;
}

void buildHalfTransferTable(Transfer transfer, double nits, HalfTransferTable* table)
{
    table->transfer = transfer;
    table->nits = nits;
    table->value.resize(65536);
    table->clipped.resize(65536);
    for (uint32_t h = 0; h < 65536; ++h) {
        const double l = halfToFloat(uint16_t(h));
        table->value[h] = applyTransfer(transfer, l, nits);
        table->clipped[h] = transferClips(transfer, l, nits) ? 1 : 0;
    }
}

int64_t transferSamples(const float* linear, size_t count, Transfer transfer, double nits,
                        const HalfTransferTable* table, double* out)
{
    const bool useTable = table != nullptr && table->transfer == transfer && table->nits == nits &&
                          table->value.size() == 65536;
    // Held here: out could alias the table's vectors as far as the
    // compiler knows, which would reload their data at every sample.
    const double* values = useTable ? table->value.data() : nullptr;
    const uint8_t* clips = useTable ? table->clipped.data() : nullptr;
    int64_t clipped = 0;
    for (size_t n = 0; n < count; ++n) {
        uint16_t half;
        if (useTable && halfOfFloatQuickly(linear[n], &half)) {
            out[n] = values[half];
            clipped += clips[half];
        } else {
            out[n] = applyTransfer(transfer, linear[n], nits);
            clipped += transferClips(transfer, linear[n], nits) ? 1 : 0;
        }
    }
    return clipped;
}

uint16_t transferCodeValue(double ePrime, int32_t depth)
{
    const double top = double((uint32_t(1) << depth) - 1);
    const double code = std::floor(ePrime * top + 0.5);
    return uint16_t(!(code > 0) ? 0 : code > top ? top : code);   // NaN gives 0
}
