// One still of any built-in format into the caller's planes, through
// stillstack's readers.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "../stillstack/image_input.h"
#include "../stillstack/still_libraries.h"
#include "../stillstack/stillstack.h"
#include "cs_internal.h"

namespace {

// The reader of a still: the one whose signature it starts with, else the
// one its extension names (its loader then says what is wrong with it);
// nullptr, with the failure set, when neither tells.
const StillReader* readerOfStill(const char* path, cs_status* status)
{
    ImageFile image;
    ReaderError error;
    if (!openImage(path, &image, &error)) {
        error.message.pop_back();
        *status = csFail(CS_ERROR_IO, error.message);
        return nullptr;
    }
    // A known signature settles the format and the extension is then ignored, so a TIFF file named
    // still.png is read as TIFF.
    const char* word = signatureFormat(image.file);
    // The comparison takes in the dot and all that follows it, without regard to case. A path with
    // no dot leaves this nullptr and matches no reader.
    const char* dot = std::strrchr(path, '.');
    for (size_t r = 0; r < kStillReaderCount; ++r) {
        const StillReader& reader = kStillReaders[r];
        if (word != nullptr ? std::strcmp(word, reader.word) == 0
                            : dot != nullptr && (strcasecmp(dot, reader.extension) == 0 ||
                                                 (reader.otherExtension != nullptr &&
                                                  strcasecmp(dot, reader.otherExtension) == 0)))
            return &reader;
    }
    *status = csFail(CS_ERROR_INPUT, std::string(path) +
                                         " is no still of a known format: it starts with no "
                                         "DPX, SGI, TIFF, PNG or OpenEXR signature");
    return nullptr;
}

// The still read whole, or nullptr with the failure set: the reader's
// message (its last newline dropped), a file that cannot be opened an I/O
// failure, a format this build lacks unsupported.
RgbRaster* loadStill(const char* path, const StillReader** reader, cs_status* status)
{
    if (path == nullptr) {
        *status = csFail(CS_ERROR_INVALID_ARGUMENT, "path is NULL");
        return nullptr;
    }
    *reader = readerOfStill(path, status);
    if (*reader == nullptr)
        return nullptr;
    ReaderError error;
    // The loader is given the path, not the file readerOfStill opened to see the signature. On
    // success status is left as it was, and the raster is the caller's to release with
    // freeRgbRaster.
    RgbRaster* raster = (*reader)->load(path, &error);
    if (raster != nullptr)
        return raster;
    // back() and pop_back() need at least one character, hence the test for an empty message. In
    // the choice of status below toStandardError is asked first, so such a failure is an I/O
    // failure even for a format that isn't built in.
    if (!error.message.empty() && error.message.back() == '\n')
        error.message.pop_back();
    *status = csFail(error.toStandardError   ? CS_ERROR_IO
                     : !(*reader)->builtIn() ? CS_ERROR_UNSUPPORTED
                                             : CS_ERROR_INPUT,
                     error.message);
    return nullptr;
}

// Starts from the defaults, so whatever info held before is lost. It reads the raster throughout
// and has to run before freeRgbRaster.
void describeStill(const RgbRaster& raster, const StillReader& reader, cs_still_info* info)
{
    cs_still_info_default(info);
    info->format = cs_still_format(reader.format);
    info->width = raster.width;
    info->height = raster.height;
    info->depth = unsigned(raster.depth);
    // A raster with linear set holds floats. cs_read_still applies the same test, so the type
    // reported here is the type it asks of dst.
    info->sample_type = raster.linear != nullptr ? CS_SAMPLE_FLOAT : CS_SAMPLE_INTEGER;
    info->has_chromaticities = raster.hasChromaticities;
    // The raster's values are copied only when it says it has them; otherwise all eight read -1.
    for (int k = 0; k < 8; ++k)
        info->chromaticities[k] = raster.hasChromaticities ? raster.chromaticities[k] : -1;
    info->white_luminance = raster.whiteLuminance;
    for (int k = 0; k < 4; ++k)
        info->cicp[k] = raster.cicp[k];
    info->gamma = long(raster.gamma);
    info->srgb_intent = raster.srgbIntent;
    info->icc_profile = raster.iccProfile;
    info->dpx_transfer = raster.dpxTransfer;
    info->dpx_colorimetric = raster.dpxColorimetric;
    const std::string statement = colourStatement(raster, reader.format);
    // A statement too long for the array is cut and still ends in a zero. Passing it through %s
    // keeps a percent sign in the text from being taken as a format.
    std::snprintf(info->statement, sizeof info->statement, "%s", statement.c_str());
}

// The raster's R, G, B into dst's planes, a row at a time.
template <typename Sample, typename Source>
void splitPixels(const Source* pixels, const RgbRaster& raster, const cs_image& dst)
{
    for (uint32_t row = 0; row < raster.height; ++row) {
        // The raster's rows follow each other without gaps, three samples a pixel. Widening row
        // first matters for large stills: row 40000 at width 40000 starts at sample 4800000000,
        // which 32 bits can't hold.
        const Source* in = pixels + size_t(row) * raster.width * 3;
        for (int c = 0; c < 3; ++c) {
            // Unlike the raster's rows, those of dst are stride bytes apart, so the step is made
            // on a byte pointer.
            Sample* out = reinterpret_cast<Sample*>(static_cast<uint8_t*>(dst.data[c]) +
                                                    ptrdiff_t(row) * dst.stride[c]);
            // Each value is converted, not its bytes copied: 8-bit and deeper stills come from the
            // same pixels array, and narrowing to uint8_t keeps a value of up to 255.
            for (uint32_t x = 0; x < raster.width; ++x)
                out[x] = Sample(in[size_t(x) * 3 + c]);
        }
    }
}

}   // namespace

extern "C" {

void cs_still_info_default(cs_still_info* info)
{
    if (info == nullptr)
        return;
    std::memset(info, 0, sizeof *info);
    info->version = CS_API_VERSION;
    info->depth = 8;
    // From here on -1 means not stated, because the 0 that memset leaves could be a real value or
    // code.
    for (float& xy : info->chromaticities)
        xy = -1;
    info->white_luminance = -1;
    for (int& code : info->cicp)
        code = -1;
    info->gamma = -1;
    info->srgb_intent = -1;
    info->dpx_transfer = -1;
    info->dpx_colorimetric = -1;
}

// Loads the whole still just to describe it, so it costs about as much as reading it. info is
// filled only after the load has succeeded.
cs_status cs_query_still(const char* path, cs_still_info* info)
{
    cs_status status = csCheckVersion(info, info != nullptr ? info->version : 0, "info");
    if (status != CS_OK)
        return status;
    const StillReader* reader = nullptr;
    RgbRaster* raster = loadStill(path, &reader, &status);
    if (raster == nullptr)
        return status;
    describeStill(*raster, *reader, info);
    freeRgbRaster(raster);
    return csSucceed();
}

cs_status cs_read_still(const char* path, const cs_image* dst, cs_still_info* info)
{
    // Checked before the still is opened, so a bad dst costs no decoding.
    cs_status status = csCheckImage(dst, "dst", CS_CHROMA_444, 3);
    if (status != CS_OK)
        return status;
    // info is optional here; its version is read only when it is given.
    if (info != nullptr && (status = csCheckVersion(info, info->version, "info")) != CS_OK)
        return status;
    const StillReader* reader = nullptr;
    RgbRaster* raster = loadStill(path, &reader, &status);
    if (raster == nullptr)
        return status;
    const bool floats = raster->linear != nullptr;
    std::string wrong;
    // The still must match dst exactly, as nothing is scaled or converted, and on a mismatch dst
    // stays unwritten. Only the first difference is named: size, then sample type, then depth,
    // which counts for integers alone.
    if (dst->width != raster->width || dst->height != raster->height)
        wrong = "dst is " + std::to_string(dst->width) + "x" + std::to_string(dst->height) +
                ", the still " + std::to_string(raster->width) + "x" +
                std::to_string(raster->height);
    else if (floats != (dst->sample_type == CS_SAMPLE_FLOAT))
        wrong = std::string("dst takes ") + (floats ? "integer samples" : "floats") +
                ", the still holds " + (floats ? "floats (linear light)" : "integer samples");
    else if (!floats && dst->depth != unsigned(raster->depth))
        wrong = "dst has depth " + std::to_string(dst->depth) + ", the still " +
                std::to_string(raster->depth) + " bits";
    if (!wrong.empty()) {
        // The raster belongs to this function once loaded, so this early return has to free it as
        // well.
        freeRgbRaster(raster);
        return csFail(CS_ERROR_INVALID_ARGUMENT, wrong);
    }
    // Floats come from linear and integers from pixels. The depth picks the word written: 10 bits
    // go out as uint16_t, 8 bits as uint8_t.
    if (floats)
        splitPixels<float>(raster->linear, *raster, *dst);
    else if (raster->depth > 8)
        splitPixels<uint16_t>(raster->pixels, *raster, *dst);
    else
        splitPixels<uint8_t>(raster->pixels, *raster, *dst);
    if (info != nullptr)
        describeStill(*raster, *reader, info);
    freeRgbRaster(raster);
    return csSucceed();
}

}   // extern "C"
