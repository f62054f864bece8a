// 4:4:4 to 4:2:0, 4:2:2 and 4:4:0 and back, and the range clip, over the
// caller's planes.
#include <cstring>

#include "cs_internal.h"

extern "C" {

void cs_subsample_params_default(cs_subsample_params* params)
{
    if (params == nullptr)
        return;
    std::memset(params, 0, sizeof *params);
    params->version = CS_API_VERSION;
    params->chroma = CS_CHROMA_420;
    params->field_phase_top = 1;
    params->field_phase_bottom = 3;
    params->threads = 1;
}

cs_status cs_downsample(const cs_image* src, const cs_image* dst, const cs_subsample_params* params)
{
    (void)src;
    (void)dst;
    (void)params;
    return csFail(CS_ERROR_NOT_BUILT, "cs_downsample is not built yet");
}

cs_status cs_upsample(const cs_image* src, const cs_image* dst, const cs_subsample_params* params)
{
    (void)src;
    (void)dst;
    (void)params;
    return csFail(CS_ERROR_NOT_BUILT, "cs_upsample is not built yet");
}

cs_status cs_range_clip(void* data, ptrdiff_t stride, unsigned width, unsigned height,
                        unsigned depth)
{
    (void)data;
    (void)stride;
    (void)width;
    (void)height;
    (void)depth;
    return csFail(CS_ERROR_NOT_BUILT, "cs_range_clip is not built yet");
}

}   // extern "C"
