/* Makes a 4:4:4 frame of 10-bit samples in memory, brings it to 4:2:0
   with the chroma sited half a sample down and a quarter sample right
   (quartersieve -phase 1 2), on four threads, and back to 4:4:4; prints
   a few samples and what a bad phase is told. */
#include <chromasite.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define WIDTH 64
#define HEIGHT 36

int main(void)
{
    static uint16_t y[HEIGHT][WIDTH], u[HEIGHT][WIDTH], v[HEIGHT][WIDTH];
    static uint16_t u420[HEIGHT / 2][WIDTH / 2], v420[HEIGHT / 2][WIDTH / 2];
    static uint16_t uBack[HEIGHT][WIDTH], vBack[HEIGHT][WIDTH];
    cs_image frame, sub, back;
    cs_subsample_params params;
    cs_status status;
    int row, col;

    for (row = 0; row < HEIGHT; ++row)
        for (col = 0; col < WIDTH; ++col) {
            y[row][col] = (uint16_t)(64 + 12 * col);
            u[row][col] = (uint16_t)(col < WIDTH / 2 ? 300 : 700); /* an edge */
            v[row][col] = (uint16_t)(200 + 15 * row);
        }

    cs_image_default(&frame);
    frame.width = WIDTH;
    frame.height = HEIGHT;
    frame.depth = 10;
    frame.data[0] = y;
    frame.data[1] = u;
    frame.data[2] = v;
    frame.stride[0] = frame.stride[1] = frame.stride[2] = sizeof y[0];

    sub = frame;
    sub.chroma = CS_CHROMA_420;
    sub.data[1] = u420;
    sub.data[2] = v420;
    sub.stride[1] = sub.stride[2] = sizeof u420[0];

    cs_subsample_params_default(&params);
    params.phase_x = 1;
    params.phase_y = 2;
    params.range_clip = 1;
    params.threads = 4;
    status = cs_downsample(&frame, &sub, &params);
    if (status != CS_OK) {
        fprintf(stderr, "cs_downsample: %s\n", cs_last_error());
        return EXIT_FAILURE;
    }
    printf("4:2:0 U across the edge: %u %u %u %u\n", u420[4][14], u420[4][15], u420[4][16],
           u420[4][17]);

    back = frame;
    back.data[1] = uBack;
    back.data[2] = vBack;
    status = cs_upsample(&sub, &back, &params);
    if (status != CS_OK) {
        fprintf(stderr, "cs_upsample: %s\n", cs_last_error());
        return EXIT_FAILURE;
    }
    printf("4:4:4 V down a column: %u %u %u %u\n", vBack[10][3], vBack[11][3], vBack[12][3],
           vBack[13][3]);

    params.phase_x = 4;
    status = cs_downsample(&frame, &sub, &params);
    printf("phase 4: status %d, %s\n", (int)status, cs_last_error());
    printf("libchromasite %s\n", cs_version());
    return status == CS_ERROR_INVALID_ARGUMENT ? EXIT_SUCCESS : EXIT_FAILURE;
}
