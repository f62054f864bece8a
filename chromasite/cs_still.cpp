// One still of any built-in format into the caller's planes.
#include <cstring>

#include "cs_internal.h"

extern "C" {

void cs_still_info_default(cs_still_info* info)
{
    if (info == nullptr)
        return;
    std::memset(info, 0, sizeof *info);
    info->version = CS_API_VERSION;
    info->depth = 8;
    info->white_luminance = -1;
    for (int& code : info->cicp)
        code = -1;
    info->gamma = -1;
    info->srgb_intent = -1;
    info->dpx_transfer = -1;
    info->dpx_colorimetric = -1;
}

cs_status cs_query_still(const char* path, cs_still_info* info)
{
    (void)path;
    (void)info;
    return csFail(CS_ERROR_NOT_BUILT, "cs_query_still is not built yet");
}

cs_status cs_read_still(const char* path, const cs_image* dst, cs_still_info* info)
{
    (void)path;
    (void)dst;
    (void)info;
    return csFail(CS_ERROR_NOT_BUILT, "cs_read_still is not built yet");
}

}   // extern "C"
