// R'G'B' code values or linear light to Y'CbCr over the caller's planes.
#include <cstring>

#include "cs_internal.h"

extern "C" {

void cs_rgb_params_default(cs_rgb_params* params)
{
    if (params == nullptr)
        return;
    std::memset(params, 0, sizeof *params);
    params->version = CS_API_VERSION;
    params->matrix = CS_MATRIX_YUV;
    params->transfer = CS_TRANSFER_LINEAR;
    params->nits = 100;
    params->primaries = CS_PRIMARIES_NONE;
    params->threads = 1;
}

cs_status cs_rgb_to_ycbcr(const cs_image* src, const cs_image* dst, const cs_rgb_params* params)
{
    (void)src;
    (void)dst;
    (void)params;
    return csFail(CS_ERROR_NOT_BUILT, "cs_rgb_to_ycbcr is not built yet");
}

}   // extern "C"
