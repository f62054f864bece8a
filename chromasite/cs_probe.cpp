// The siting probe over files or planes, and its report.
#include <cstring>

#include "cs_internal.h"

extern "C" {

void cs_probe_params_default(cs_probe_params* params)
{
    if (params == nullptr)
        return;
    std::memset(params, 0, sizeof *params);
    params->version = CS_API_VERSION;
    params->chroma = CS_CHROMA_420;
    params->depth = 8;
}

cs_status cs_probe(const char* reference, const char* test, const cs_probe_params* params,
                   cs_probe_report** report)
{
    (void)reference;
    (void)test;
    (void)params;
    (void)report;
    return csFail(CS_ERROR_NOT_BUILT, "cs_probe is not built yet");
}

cs_status cs_probe_planes(const cs_image* reference, const cs_image* test, size_t frames,
                          const cs_probe_params* params, cs_probe_report** report)
{
    (void)reference;
    (void)test;
    (void)frames;
    (void)params;
    (void)report;
    return csFail(CS_ERROR_NOT_BUILT, "cs_probe_planes is not built yet");
}

cs_status cs_probe_report_json(const cs_probe_report* report, char** json)
{
    (void)report;
    (void)json;
    return csFail(CS_ERROR_NOT_BUILT, "cs_probe_report_json is not built yet");
}

void cs_probe_free(cs_probe_report* report)
{
    (void)report;
}

}   // extern "C"
