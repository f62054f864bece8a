#include "image_builders.h"

#include <cstring>

namespace {

void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        bytes[offset + size_t(i)] = uint8_t(value >> shift);
    }
}

void put16be(std::vector<uint8_t>& bytes, size_t offset, uint16_t value)
{
    bytes[offset] = uint8_t(value >> 8);
    bytes[offset + 1] = uint8_t(value);
}

} // namespace

uint32_t dpxWord(uint32_t r, uint32_t g, uint32_t b)
{
    return r << 22 | g << 12 | b << 2;
}

std::vector<uint8_t> buildDpx(const DpxSpec& spec)
{
    size_t length = size_t(spec.dataOffset) + 4 * spec.words.size();
    if (length < 2048)
        length = 2048;
    if (spec.fileLength != 0)
        length = spec.fileLength;
    std::vector<uint8_t> bytes(length, 0);
    if (bytes.size() >= 4)
        std::memcpy(bytes.data(), spec.bigEndian ? "SDPX" : "XPDS", 4);
    auto put = [&](size_t offset, uint32_t value) {
        if (offset + 4 <= bytes.size())
            put32(bytes, offset, value, spec.bigEndian);
    };
    put(4, spec.dataOffset);
    put(772, spec.width);
    put(776, spec.height);
    if (bytes.size() > 803)
        bytes[803] = spec.bitSize;
    for (size_t i = 0; i < spec.words.size(); ++i)
        put(spec.dataOffset + 4 * i, spec.words[i]);
    return bytes;
}

std::vector<uint8_t> buildSgi(const SgiSpec& spec)
{
    std::vector<uint8_t> bytes(512 + spec.samples.size() * spec.bytesPerChannel, 0);
    put16be(bytes, 0, spec.magic);
    bytes[2] = spec.storage;
    bytes[3] = spec.bytesPerChannel;
    put16be(bytes, 4, spec.dimension);
    put16be(bytes, 6, spec.xSize);
    put16be(bytes, 8, spec.ySize);
    put16be(bytes, 10, spec.zSize);
    for (size_t i = 0; i < spec.samples.size(); ++i) {
        if (spec.bytesPerChannel == 2)
            put16be(bytes, 512 + 2 * i, spec.samples[i]);
        else
            bytes[512 + i] = uint8_t(spec.samples[i]);
    }
    return bytes;
}
