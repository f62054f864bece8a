// R'G'B' code values or linear light to Y'CbCr over the caller's planes:
// the colour kernels stillstack runs, a row at a time from the planes into the
// pixels they take.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "colour/colour_kernels.h"
#include "cs_internal.h"

namespace {

// The -primaries word of each cs_primaries but CS_PRIMARIES_NONE.
const char* primariesWord(cs_primaries primaries)
{
    // The default covers CS_PRIMARIES_NONE and stray values. checkCall asks for a word only after
    // it has checked the range and ruled out CS_PRIMARIES_NONE.
    switch (primaries) {
    case CS_PRIMARIES_BT709:
        return "bt709";
    case CS_PRIMARIES_BT2020:
        return "bt2020";
    case CS_PRIMARIES_P3D65:
        return "p3d65";
    case CS_PRIMARIES_ACES_AP0:
        return "aces-ap0";
    case CS_PRIMARIES_ACES_AP1:
        return "aces-ap1";
    case CS_PRIMARIES_XYZ:
        return "xyz";
    case CS_PRIMARIES_BT601_625:
        return "bt601-625";
    default:
        return nullptr;
    }
}

// Indexed by the raw cs_matrix value, so the order must follow that enum: 0 yuv, 1 bt601, 2 bt709,
// 3 bt2020.
const ColourMatrix kMatrices[] = {ColourMatrix::Yuv, ColourMatrix::Bt601, ColourMatrix::Bt709,
                                  ColourMatrix::Bt2020};
// Indexed by cs_transfer in the same way; a sixth entry needs the limit of 4 in checkCall raised
// with it.
const Transfer kTransfers[] = {Transfer::Linear, Transfer::Srgb, Transfer::Bt709, Transfer::Pq,
                               Transfer::Hlg};

// Samples of more than a byte are the host's words; the converters write
// little-endian ones.
void toHostOrder(uint8_t* bytes, size_t words)
{
    // The count is in samples, not bytes: a row of 1920 samples is 1920 words in 3840 bytes. On a
    // little-endian host the swap is dropped at compile time.
    if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
        for (size_t n = 0; n < words; ++n)
            std::swap(bytes[2 * n], bytes[2 * n + 1]);
    } else {
        (void)bytes;
        (void)words;
    }
}

// Checks the whole call before a row is converted and fills settings, light and linear on the way.
// The three are complete only when it returns CS_OK.
cs_status checkCall(const cs_image* src, const cs_image* dst, const cs_rgb_params* params,
                    ColourSettings* settings, LinearLight* light, bool* linear)
{
    cs_status status = csCheckVersion(params, params != nullptr ? params->version : 0, "params");
    if (status != CS_OK)
        return status;
    // Compared as a raw number, since a C caller can store any integer in an enum. The cast to
    // unsigned covers both ends with one test: -1 becomes 4294967295 and is refused. The table
    // lookups further down depend on this.
    if (unsigned(csRawValue(params->matrix)) > 3)
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "params matrix must be yuv, bt601, bt709 or bt2020 (0 to 3), not " +
                          std::to_string(csRawValue(params->matrix)));
    if (unsigned(csRawValue(params->transfer)) > 4)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "params transfer must be 0 to 4, not " +
                                                     std::to_string(csRawValue(params->transfer)));
    if (unsigned(csRawValue(params->primaries)) > 7)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "params primaries must be 0 to 7, not " +
                                                     std::to_string(csRawValue(params->primaries)));
    status = csCheckThreads(params->threads);
    if (status != CS_OK)
        return status;
    if ((status = csCheckImage(src, "src", CS_CHROMA_444, 0)) != CS_OK ||
        (status = csCheckImage(dst, "dst", CS_CHROMA_444, 0)) != CS_OK)
        return status;
    if (dst->sample_type != CS_SAMPLE_INTEGER)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "dst takes integer samples");
    if (src->width != dst->width || src->height != dst->height)
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "src and dst differ in size: " + std::to_string(src->width) + "x" +
                          std::to_string(src->height) + " and " + std::to_string(dst->width) + "x" +
                          std::to_string(dst->height));
    // The same two checks again, with 3 in place of 0. They come after the size comparison, so a
    // difference in size is reported ahead of whatever this second round adds.
    if ((status = csCheckImage(src, "src", CS_CHROMA_444, 3)) != CS_OK ||
        (status = csCheckImage(dst, "dst", CS_CHROMA_444, 3)) != CS_OK)
        return status;
    // Entries 0 to 2 are the planes of src and 3 to 5 those of dst: p = 4 is "dst plane 1". The
    // last member is true for the planes that are written. Rows are written while others are still
    // to be read, so an overlap would spoil the input.
    CsPlaneRange planes[6];
    for (int p = 0; p < 6; ++p) {
        const cs_image& image = p < 3 ? *src : *dst;
        planes[p] = {std::string(p < 3 ? "src" : "dst") + " plane " + std::to_string(p % 3),
                     image.data[p % 3], csPlaneSpan(image, p % 3), p >= 3};
    }
    if ((status = csCheckApart(planes, 6, nullptr)) != CS_OK)
        return status;
    *linear = src->sample_type == CS_SAMPLE_FLOAT || params->linear_light != 0;
    // This is the output's depth; the source's goes to the converters as an argument of its own.
    settings->depth = int32_t(dst->depth);
    settings->matrix = kMatrices[params->matrix];
    settings->fullRange = params->full_range != 0;
    light->transfer = kTransfers[params->transfer];
    light->nits = params->nits;
    // A transfer makes a signal of linear light: code values have none.
    if (!*linear && params->transfer != CS_TRANSFER_LINEAR)
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "transfer goes with linear light (float samples, or linear_light)");
    // nits is checked only where PQ is applied, so a caller with another transfer may leave
    // anything in it.
    if (*linear && params->transfer == CS_TRANSFER_PQ && !transferNitsAreValid(params->nits))
        return csFail(CS_ERROR_INVALID_ARGUMENT, "nits must be above 0 and at most 10000, not " +
                                                     std::to_string(params->nits));
    if (params->primaries != CS_PRIMARIES_NONE) {
        if (!*linear)
            return csFail(CS_ERROR_INVALID_ARGUMENT,
                          "primaries go with linear light (float samples, or linear_light)");
        // The target primaries follow from the matrix and are not a parameter. That is why yuv,
        // which has none, can't be combined with a conversion.
        const NamedPrimaries* target = primariesOfMatrix(settings->matrix);
        if (target == nullptr)
            return csFail(CS_ERROR_INVALID_ARGUMENT,
                          "primaries go with matrix bt601, bt709 or bt2020, not with yuv (which "
                          "names no primaries)");
        const NamedPrimaries* from = primariesNamed(primariesWord(params->primaries));
        // Compared by address: when both lookups give the same entry there is nothing to convert,
        // and light->primaries is not filled.
        light->convertPrimaries = from != target;
        if (light->convertPrimaries && !primariesConversion(*from, *target, light->primaries))
            return csFail(CS_ERROR_INVALID_ARGUMENT, "the primaries make no conversion");
    }
    return CS_OK;
}

}   // namespace

extern "C" {

void cs_rgb_params_default(cs_rgb_params* params)
{
    if (params == nullptr)
        return;
    std::memset(params, 0, sizeof *params);
    params->version = CS_API_VERSION;
    params->matrix = CS_MATRIX_YUV;
    // The one transfer that code values are allowed, so the defaults also suit integer samples
    // that are not linear light.
    params->transfer = CS_TRANSFER_LINEAR;
    params->nits = kDefaultTransferNits;
    params->primaries = CS_PRIMARIES_NONE;
    params->threads = 1;
}

cs_status cs_rgb_to_ycbcr(const cs_image* src, const cs_image* dst, const cs_rgb_params* params)
{
    ColourSettings settings;
    LinearLight light;
    bool linear = false;
    cs_status status = checkCall(src, dst, params, &settings, &light, &linear);
    if (status != CS_OK)
        return status;
    const bool floats = src->sample_type == CS_SAMPLE_FLOAT;
    const size_t width = src->width;
    const unsigned height = src->height;
    const size_t outBytes = dst->depth > 8 ? 2 : 1;
    // The halves' transfer looked up rather than computed: the same doubles.
    HalfTransferTable halfTable;
    // Building the table costs work up front, so small images go without: 256 x 256 is 65536
    // pixels and gets it, 320 x 200 is 64000 and does not. A primaries conversion rules it out,
    // because a mix of three halves need not be a half itself.
    if (floats && !light.convertPrimaries && width * height >= (size_t(1) << 16)) {
        try {
            buildHalfTransferTable(light.transfer, light.nits, &halfTable);
            // Set only once the build has succeeded; when memory runs out the pointer stays as it
            // was and the conversion goes on without the table. halfTable is declared outside this
            // block because the bands read it later.
            light.halfTable = &halfTable;
        } catch (const std::bad_alloc&) {
        }
    }
    const unsigned threads = params->threads;
    // No more bands than rows: 16 threads on 10 rows make 10 bands.
    const size_t bands = threads < 2 ? 1 : std::min<size_t>(height, size_t(threads));
    return csRunItems(threads, bands, [&](size_t band) {
        // Each band ends where the next begins, so no row is missed or done twice. 1080 rows in 7
        // bands start at 0, 154, 308 and so on, and the last runs from 925 to 1080. The size_t
        // keeps the product from wrapping at 32 bits.
        const unsigned first = unsigned(size_t(height) * band / bands);
        const unsigned end = unsigned(size_t(height) * (band + 1) / bands);
        // One row of scratch, made inside the lambda so that bands running at once don't share it.
        // Only the vector for the source's sample type has room; the other is empty.
        std::vector<uint16_t> components(floats ? 0 : 3 * width);
        std::vector<float> samples(floats ? 3 * width : 0);
        for (unsigned row = first; row < end; ++row) {
            for (int c = 0; c < 3; ++c) {
                // Strides count bytes, so the row is found on a byte pointer before the cast to
                // the sample type.
                const uint8_t* in =
                    static_cast<const uint8_t*>(src->data[c]) + src->stride[c] * ptrdiff_t(row);
                if (floats) {
                    const float* values = reinterpret_cast<const float*>(in);
                    // Component c of pixel x goes to 3x + c: the second component of pixel 2 lands
                    // at index 7.
                    for (size_t x = 0; x < width; ++x)
                        samples[3 * x + size_t(c)] = values[x];
                } else if (src->depth > 8) {
                    const uint16_t* values = reinterpret_cast<const uint16_t*>(in);
                    for (size_t x = 0; x < width; ++x)
                        components[3 * x + size_t(c)] = values[x];
                } else {
                    for (size_t x = 0; x < width; ++x)
                        components[3 * x + size_t(c)] = in[x];
                }
            }
            uint8_t* out[3];
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t*>(dst->data[c]) + dst->stride[c] * ptrdiff_t(row);
            // Exactly one of the two inputs is not nullptr. Integer samples come this way too when
            // linear_light is set, with src->depth to read them by.
            if (linear)
                convertLinearPixels(floats ? samples.data() : nullptr,
                                    floats ? nullptr : components.data(), int32_t(src->depth),
                                    width, settings, light, out[0], out[1], out[2]);
            else
                convertPixelsAt(components.data(), width, int32_t(src->depth), settings, out[0],
                                out[1], out[2]);
            // Once for each row, after the converter has written it: a second swap would undo the
            // first.
            if (outBytes == 2)
                for (int c = 0; c < 3; ++c)
                    toHostOrder(out[c], width);
        }
        return CS_OK;
    });
}

}   // extern "C"
