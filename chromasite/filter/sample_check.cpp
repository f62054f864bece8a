// Samples within their depth: the scalar reference, the table of the
// variants, the check over a frame's planes and its message.
#include "sample_check_variants.h"

// Finds the first 16-bit word above a depth's largest value and turns it into a refusal message.
// planesWithinDepth takes the scan from sampleChecks, runs it plane by plane and stops at the
// first hit. The vector variants call this scalar scan to locate the word inside a step, so its
// answer defines theirs.
int64_t firstWordAboveReference(const uint8_t* bytes, int64_t count, uint16_t largest)
{
    // Joining the bytes by hand makes alignment and host byte order irrelevant: EE EE gives 238 +
    // 238 * 256 = 61166.
    for (int64_t n = 0; n < count; ++n)
        if (uint32_t(bytes[2 * n]) + (uint32_t(bytes[2 * n + 1]) << 8) > largest)
            return n;
    return count;
}

namespace {

// A row per level: firstWordAbove.
const SimdVariant<SampleChecks> kSampleCheckVariants[] = {
    {SimdLevel::Scalar, {firstWordAboveReference}},
#if QS_X86
    {SimdLevel::Sse2, {firstWordAboveSse2}},
    {SimdLevel::Avx2, {firstWordAboveAvx2}},
#endif
};

}   // namespace

SampleChecks sampleChecksFor(SimdLevel level)
{
    return variantAt(kSampleCheckVariants, level);
}

const SampleChecks& sampleChecks()
{
    // A local static is initialised once even when threads race to the first call.
    static const SampleChecks best =
        bestVariants<&SampleChecks::firstWordAbove>(kSampleCheckVariants);
    return best;
}

bool depthIsChecked(int32_t depth)
{
    return depth > 8 && depth < 16;
}

std::string sampleAboveDepthText(int64_t frame, const char* plane, uint32_t value, int32_t depth)
{
    return "frame " + std::to_string(frame) + ", plane " + plane + ": sample " +
           std::to_string(value) + " exceeds " + std::to_string((1u << depth) - 1) +
           ", the largest " + std::to_string(depth) + "-bit value: is the input 8-bit or 16-bit?";
}

bool planesWithinDepth(const CheckedPlane* planes, int count, int32_t depth, int64_t frame,
                       std::string* message)
{
    if (!depthIsChecked(depth))
        return true;
    // 1023 at depth 10; the early return above keeps the shift and the cast in range.
    const uint16_t largest = uint16_t((1u << depth) - 1);
    const FirstWordAbove firstAbove = sampleChecks().firstWordAbove;
    for (int p = 0; p < count; ++p) {
        const int64_t at = firstAbove(planes[p].bytes, planes[p].samples, largest);
        // The scan returns the sample count when no word is above, so only a smaller index is a
        // hit.
        if (at < planes[p].samples) {
            // at counts words, hence two bytes each.
            const uint8_t* word = planes[p].bytes + 2 * at;
            *message = sampleAboveDepthText(frame, planes[p].name,
                                            uint32_t(word[0]) | uint32_t(word[1]) << 8, depth);
            return false;
        }
    }
    return true;
}
