/* chromasite.h from C89: a gradient downsampled to 4:2:0, clipped and
   brought back, and a refusal with its message. Exits 0 when every check
   holds, else prints the first that did not. */
#include <chromasite.h>

#include <stdio.h>
#include <string.h>

/* Both sizes must stay even: the chroma buffers and strides use W / 2 and H / 2, here 4x3 samples,
   and integer division would drop an odd column or row. */
#define W 8
#define H 6

static int failed(const char* what)
{
    printf("FAILED: %s (%s)\n", what, cs_last_error());
    return 1;
}

int main(void)
{
    unsigned char y[W * H], u[W * H], v[W * H];
    unsigned char cu[(W / 2) * (H / 2)], cv[(W / 2) * (H / 2)];
    unsigned char uy[W * H], uu[W * H], uv[W * H];
    cs_image src, dst, up;
    cs_subsample_params params;
    int n;

    for (n = 0; n < W * H; ++n) {
        y[n] = (unsigned char)n;
        u[n] = 200; /* flat: every filter gives it back */
        /* W is even, so each row starts at 0 again and v forms vertical stripes of 0 and 255, the
           extremes that clipping has to pull in. */
        v[n] = (unsigned char)(n % 2 == 0 ? 0 : 255);
    }
    cs_image_default(&src);
    src.width = W;
    src.height = H;
    src.data[0] = y;
    src.data[1] = u;
    src.data[2] = v;
    src.stride[0] = src.stride[1] = src.stride[2] = W;
    dst = src;
    dst.chroma = CS_CHROMA_420;
    /* No luma plane is passed for the downsample; stride[0] keeps the W copied from src, which the
       upsample needs once y is set here. */
    dst.data[0] = NULL;
    dst.data[1] = cu;
    dst.data[2] = cv;
    dst.stride[1] = dst.stride[2] = W / 2;
    cs_subsample_params_default(&params);
    params.phase_x = 1;
    params.range_clip = 1;
    params.threads = 2;
    if (cs_downsample(&src, &dst, &params) != CS_OK)
        return failed("cs_downsample");
    /* With range_clip on, v must land in 1 to 254 despite its 0 and 255 input. */
    for (n = 0; n < (W / 2) * (H / 2); ++n)
        if (cu[n] != 200 || cv[n] < 1 || cv[n] > 254)
            return failed("the 4:2:0 samples");

    up = src;
    up.data[0] = uy;
    up.data[1] = uu;
    up.data[2] = uv;
    dst.data[0] = y;
    if (cs_upsample(&dst, &up, &params) != CS_OK)
        return failed("cs_upsample");
    if (memcmp(uy, y, sizeof y) != 0 || uu[W * H - 1] != 200)
        return failed("the 4:4:4 samples");

    /* The other arguments already succeeded, so only this phase can cause the refusal. */
    params.phase_y = 5;
    if (cs_downsample(&src, &dst, &params) != CS_ERROR_INVALID_ARGUMENT ||
        strcmp(cs_last_error(), "chroma phase must be 0, 1, 2 or 3, not 5") != 0)
        return failed("the refusal of phase 5");
    if (strcmp(cs_version(), "1.0.0") != 0 && strlen(cs_version()) == 0)
        return failed("cs_version");
    return 0;
}
