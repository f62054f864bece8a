// A baseline for timing quartersieve -threads 1, never linked into the
// programs: one thread reads each raw 4:4:4 frame whole, converts it with
// libyuv's I444ToI420 (8 bits) or I410ToI010 (9 to 16 bits, 16-bit words)
// into a 4:2:0 frame of its own, and writes that. Its buffers are allocated
// once and reused, as quartersieve's are; its filter is libyuv's 2 x 2 box,
// so it sets a pace, not the bytes.
//
//   libyuv_baseline <width> <height> <in> <out> [depth]
#include <libyuv.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The bytes read: count, or fewer at the end of the input (or an error).
size_t readFull(int fd, uint8_t* to, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = read(fd, to + done, count - done);
        if (got <= 0)
            break;
        done += size_t(got);
    }
    return done;
}

bool writeFull(int fd, const uint8_t* from, size_t count)
{
    while (count > 0) {
        const ssize_t put = write(fd, from, count);
        if (put <= 0)
            return false;
        from += put;
        count -= size_t(put);
    }
    return true;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s <width> <height> <in> <out> [depth]\n", argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[1]);
    const int h = std::atoi(argv[2]);
    const int depth = argc == 6 ? std::atoi(argv[5]) : 8;
    if (w < 2 || h < 2 || depth < 8 || depth > 16) {
        std::fprintf(stderr, "bad size or depth\n");
        return 2;
    }
    const int in = open(argv[3], O_RDONLY);
    const int out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) {
        std::perror("open");
        return 1;
    }
    const size_t sample = depth > 8 ? 2 : 1;
    const size_t plane = size_t(w) * size_t(h);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t chroma = size_t(cw) * size_t(ch);
    std::vector<uint8_t> frame(3 * plane * sample);
    std::vector<uint8_t> result((plane + 2 * chroma) * sample);
    long frames = 0;
    while (readFull(in, frame.data(), frame.size()) == frame.size()) {
        const uint8_t* y = frame.data();
        const uint8_t* u = y + plane * sample;
        const uint8_t* v = u + plane * sample;
        uint8_t* oy = result.data();
        uint8_t* ou = oy + plane * sample;
        uint8_t* ov = ou + chroma * sample;
        int status;
        if (sample == 1) {
            status = libyuv::I444ToI420(y, w, u, w, v, w, oy, w, ou, cw, ov, cw, w, h);
        } else {
            status = libyuv::I410ToI010(
                reinterpret_cast<const uint16_t*>(y), w, reinterpret_cast<const uint16_t*>(u), w,
                reinterpret_cast<const uint16_t*>(v), w, reinterpret_cast<uint16_t*>(oy), w,
                reinterpret_cast<uint16_t*>(ou), cw, reinterpret_cast<uint16_t*>(ov), cw, w, h);
        }
        if (status != 0 || !writeFull(out, result.data(), result.size())) {
            std::fprintf(stderr, "conversion or write failed\n");
            return 1;
        }
        ++frames;
    }
    close(in);
    if (close(out) != 0)
        return 1;
    std::fprintf(stderr, "%ld frames\n", frames);
    return 0;
}
