#!/usr/bin/env bash
# Remakes the seeds of the colour fields, OpenEXR layers and parts, and
# several DPX elements (fuzz/corpus/*/colour_*, layers_*, parts_*): from the
# test fixtures, patched in place, and small OpenEXR files written through
# the OpenEXR library (needs its headers, pkg-config, a compiler, and
# python3 with numpy and tifffile). Run from the top of the tree.
set -euo pipefail
corpus=fuzz/corpus
fixtures=tests/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# OpenEXR: channels of two layers beside the unprefixed ones, with
# chromaticities and whiteLuminance; three named parts. Each is padded
# after its last chunk to the length whose remainder modulo 8 makes the
# harness read a layer or a part (see exr_reader_fuzz.cpp).
cat >"$work/exr.cpp" <<'CPP'
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfStandardAttributes.h>
#include <half.h>
#include <cstdio>
#include <string>
#include <vector>
struct Part { std::string name; std::vector<std::string> channels; };
static void write(const char* path, const std::vector<Part>& parts, bool colour)
{
    const int w = 5, h = 3;
    std::vector<Imf::Header> headers;
    for (const Part& p : parts) {
        Imf::Header header(w, h);
        header.compression() = Imf::ZIP_COMPRESSION;
        if (!p.name.empty())
            header.setName(p.name);
        header.setType(Imf::SCANLINEIMAGE);
        for (const std::string& c : p.channels)
            header.channels().insert(c, Imf::Channel(Imf::HALF));
        if (colour) {
            Imf::addChromaticities(header, Imf::Chromaticities(Imath::V2f(0.68f, 0.32f),
                Imath::V2f(0.265f, 0.69f), Imath::V2f(0.15f, 0.06f), Imath::V2f(0.3127f, 0.329f)));
            Imf::addWhiteLuminance(header, 100);
        }
        headers.push_back(header);
    }
    Imf::MultiPartOutputFile file(path, headers.data(), int(headers.size()));
    for (size_t k = 0; k < parts.size(); ++k) {
        std::vector<half> values(parts[k].channels.size() * w * h);
        Imf::FrameBuffer frame;
        for (size_t c = 0; c < parts[k].channels.size(); ++c) {
            half* plane = values.data() + c * w * h;
            for (int i = 0; i < w * h; ++i)
                plane[i] = half(0.1f * float(c + 1) + 0.01f * float(i));
            frame.insert(parts[k].channels[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(plane),
                                                          sizeof(half), sizeof(half) * w));
        }
        Imf::OutputPart part(file, int(k));
        part.setFrameBuffer(frame);
        part.writePixels(h);
    }
}
int main(int, char** argv)
{
    const std::string dir = argv[1];
    write((dir + "/layers.exr").c_str(),
          {{"", {"A", "B", "G", "R", "diffuse.B", "diffuse.G", "diffuse.R", "specular.Y"}}}, true);
    write((dir + "/parts.exr").c_str(),
          {{"beauty", {"B", "G", "R"}}, {"left", {"diffuse.B", "diffuse.G", "diffuse.R", "Y"}},
           {"depth", {"Y"}}}, false);
    return 0;
}
CPP
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/exr" "$work/exr.cpp" $(pkg-config --cflags --libs OpenEXR)
"$work/exr" "$work"
pad() {   # pad FILE REMAINDER OUT
  python3 - "$@" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
want = int(sys.argv[2])
data += b'\0' * ((want - len(data)) % 8)
open(sys.argv[3], 'wb').write(data)
PY
}
pad "$work/layers.exr" 1 "$corpus/exr_reader/layers_diffuse_5x3.exr"
pad "$work/layers.exr" 3 "$corpus/exr_reader/layers_specular_5x3.exr"
pad "$work/parts.exr" 4 "$corpus/exr_reader/parts_beauty_5x3.exr"
pad "$work/parts.exr" 6 "$corpus/exr_reader/parts_diffuse_of_1_5x3.exr"
pad "$work/parts.exr" 7 "$corpus/exr_reader/parts_none_of_2_5x3.exr"

python3 - "$corpus" "$fixtures" <<'PY'
import struct, sys, zlib
import numpy, tifffile
corpus, fixtures = sys.argv[1], sys.argv[2]

# DPX: the transfer and colorimetric fields of the first element (BT.709,
# logarithmic); two elements, the second of other fields.
def dpx(source, out, transfer, colorimetric, second=None):
    d = bytearray(open(source, 'rb').read())
    order = '>' if d[:4] == b'SDPX' else '<'
    d[801], d[802] = transfer, colorimetric
    if second is not None:
        struct.pack_into(order + 'H', d, 770, 2)
        d[852:924] = d[780:852]
        d[873], d[874] = second
    open(out, 'wb').write(d)
dpx(f'{fixtures}/ffmpeg_rgb24_5x3.dpx', f'{corpus}/dpx_reader/colour_bt709_5x3.dpx', 6, 6)
dpx(f'{corpus}/dpx_reader/packed_rgb10_le_17x3.dpx',
    f'{corpus}/dpx_reader/colour_log_two_elements_17x3.dpx', 3, 1, (2, 7))

# PNG: every colour chunk before the first IDAT; cICP alone.
def chunk(kind, data):
    return (struct.pack('>I', len(data)) + kind + data +
            struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))
png = open(f'{corpus}/png_reader/crafted_rgb16_1x1.png', 'rb').read()
at = png.index(b'IDAT') - 4
chunks = (chunk(b'cICP', bytes([9, 16, 0, 1])) +
          chunk(b'cHRM', struct.pack('>8I', 31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000)) +
          chunk(b'gAMA', struct.pack('>I', 100000)) + chunk(b'sRGB', bytes([1])) +
          chunk(b'iCCP', b'p\0\0' + zlib.compress(b'profile')))
open(f'{corpus}/png_reader/colour_chunks_1x1.png', 'wb').write(png[:at] + chunks + png[at:])
# cICP alone (P3-D65, sRGB's curve), whose primaries are then the ones told.
open(f'{corpus}/png_reader/colour_cicp_1x1.png', 'wb').write(
    png[:at] + chunk(b'cICP', bytes([12, 13, 0, 1])) + png[at:])

# TIFF: WhitePoint, PrimaryChromaticities (P3) and an ICC profile.
rgb = (numpy.arange(7 * 5 * 3, dtype=numpy.uint16) * 600).reshape(5, 7, 3)
def rationals(values):
    return [v for x in values for v in (round(x * 100000), 100000)]
tifffile.imwrite(f'{corpus}/tiff_reader/colour_p3_7x5.tif', rgb, photometric='rgb',
                 extratags=[(318, 5, 2, rationals([0.3127, 0.329]), True),
                            (319, 5, 6, rationals([0.68, 0.32, 0.265, 0.69, 0.15, 0.06]), True),
                            (34675, 7, 7, b'profile', True)])
PY
