// Chooses the chroma downsampling variant for this CPU.
#include "quartersieve.h"

void downsampleChroma(uint8_t* uPlane, uint8_t* vPlane, int32_t stride,
                      int32_t width, int32_t height, int32_t uv_ph_x,
                      int32_t uv_ph_y, int32_t* intermediate)
{
    downsampleChromaScalar(uPlane, vPlane, stride, width, height, uv_ph_x,
                           uv_ph_y, intermediate);
}
