/*
 * Builds DPX and SGI files in memory from a recipe. The builders start from a zero-filled buffer
 * and write header fields at fixed offsets, so header bytes they don't set stay zero, then place
 * the image data. DPX fields follow the recipe's byte order, while SGI ones are big-endian.
 * buildSgiRunLength takes its header from buildSgi and appends to it. Sizes in a header are not
 * checked against the data, so a file can claim more than it holds.
 */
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

}   // namespace

// Components are not masked: one above 1023 would spill into its neighbour's bits. dpxWord(1, 512,
// 1022) is 0x00600FF8.
uint32_t dpxWord(uint32_t r, uint32_t g, uint32_t b)
{
    return r << 22 | g << 12 | b << 2;
}

std::vector<uint8_t> buildDpx(const DpxRecipe& recipe)
{
    size_t length = size_t(recipe.dataOffset) + 4 * recipe.words.size() + recipe.data.size();
    if (length < 2048)
        length = 2048;
    // A given length wins even when shorter than the header, which cuts the file there.
    if (recipe.fileLength != 0)
        length = recipe.fileLength;
    std::vector<uint8_t> bytes(length, 0);
    if (bytes.size() >= 4)
        std::memcpy(bytes.data(), recipe.bigEndian ? "SDPX" : "XPDS", 4);
    auto put = [&](size_t offset, uint32_t value) {
        // A field that would cross the end is dropped whole, never written in part.
        if (offset + 4 <= bytes.size())
            put32(bytes, offset, value, recipe.bigEndian);
    };
    put(4, recipe.dataOffset);
    put(772, recipe.width);
    put(776, recipe.height);
    if (bytes.size() > 803) {
        bytes[800] = recipe.descriptor;
        bytes[801] = recipe.transfer;
        bytes[802] = recipe.colorimetric;
        bytes[803] = recipe.bitSize;
    }
    if (bytes.size() >= 808) {
        const bool be = recipe.bigEndian;
        // Packing 2 is stored as 00 02 in SDPX files and as 02 00 in XPDS files.
        bytes[804 + (be ? 0 : 1)] = uint8_t(recipe.packing >> 8);
        bytes[804 + (be ? 1 : 0)] = uint8_t(recipe.packing);
        bytes[806 + (be ? 0 : 1)] = uint8_t(recipe.encoding >> 8);
        bytes[806 + (be ? 1 : 0)] = uint8_t(recipe.encoding);
    }
    for (size_t i = 0; i < recipe.words.size(); ++i)
        put(recipe.dataOffset + 4 * i, recipe.words[i]);
    for (size_t i = 0; i < recipe.data.size(); ++i)
        if (recipe.dataOffset + i < bytes.size())
            bytes[recipe.dataOffset + i] = recipe.data[i];
    return bytes;
}

std::vector<uint8_t> indexColouredDpx(uint32_t width, uint32_t height, uint32_t index)
{
    DpxRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    // Setting bit 2 keeps red between 4 and 1023: index 1, pixel 0 gives 97 | 4 = 101.
    for (uint32_t n = 0; n < width * height; ++n)
        recipe.words.push_back(dpxWord((index * 97 + n * 13) % 1024 | 4, (index * 31 + n) % 1024,
                                       (n * 7 + 300) % 1024));
    return buildDpx(recipe);
}

std::vector<uint8_t> buildSgi(const SgiRecipe& recipe)
{
    std::vector<uint8_t> bytes(512 + recipe.samples.size() * recipe.bytesPerChannel, 0);
    put16be(bytes, 0, recipe.magic);
    bytes[2] = recipe.storage;
    bytes[3] = recipe.bytesPerChannel;
    put16be(bytes, 4, recipe.dimension);
    put16be(bytes, 6, recipe.xSize);
    put16be(bytes, 8, recipe.ySize);
    put16be(bytes, 10, recipe.zSize);
    for (size_t i = 0; i < recipe.samples.size(); ++i) {
        if (recipe.bytesPerChannel == 2)
            put16be(bytes, 512 + 2 * i, recipe.samples[i]);
        else
            bytes[512 + i] = uint8_t(recipe.samples[i]);
    }
    return bytes;
}

std::vector<uint8_t> buildSgiRunLength(const SgiRecipe& recipe,
                                       const std::vector<std::vector<uint8_t>>& rows)
{
    SgiRecipe header = recipe;
    header.storage = 1;
    // Without samples buildSgi returns the bare 512-byte header, so the tables start at 512.
    header.samples.clear();
    std::vector<uint8_t> bytes = buildSgi(header);
    const size_t tables = bytes.size();
    bytes.resize(tables + 8 * rows.size());
    // A row's start is the buffer's size before its bytes are appended, so the insert must come
    // last. Rows of 6 and 3 bytes get starts 528 and 534 at bytes 512 and 516, and lengths 6 and 3
    // at 520 and 524.
    for (size_t i = 0; i < rows.size(); ++i) {
        for (int k = 0; k < 4; ++k) {
            bytes[tables + 4 * i + size_t(k)] = uint8_t(bytes.size() >> (24 - 8 * k));
            bytes[tables + 4 * (rows.size() + i) + size_t(k)] =
                uint8_t(rows[i].size() >> (24 - 8 * k));
        }
        bytes.insert(bytes.end(), rows[i].begin(), rows[i].end());
    }
    return bytes;
}
