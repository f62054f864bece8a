// Small DPX and SGI files built byte by byte, for the reader tests.
#ifndef TESTS_IMAGE_BUILDERS_H
#define TESTS_IMAGE_BUILDERS_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct DpxRecipe {
    bool bigEndian = false;   // "SDPX" and big-endian fields, else "XPDS"
    uint32_t dataOffset = 2048;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitSize = 10;
    uint8_t descriptor = 0;   // 0 user-defined: one word per pixel
    uint16_t packing = 0;
    uint16_t encoding = 0;
    uint8_t transfer = 255;   // 255: undefined, as the colorimetric
    uint8_t colorimetric = 255;
    std::vector<uint32_t> words;   // written at dataOffset
    std::vector<uint8_t> data;     // or these bytes, written at dataOffset
    size_t fileLength = 0;         // 0: just long enough for the words or data
};
std::vector<uint8_t> buildDpx(const DpxRecipe& recipe);

// A 10-bit "method A" word.
uint32_t dpxWord(uint32_t r, uint32_t g, uint32_t b);

// A DPX still of width x height pixels, one 10-bit word per pixel, whose
// colours depend on the index, so that frames out of order would show; red
// is never 0, so no frame of it is all zero bytes.
std::vector<uint8_t> indexColouredDpx(uint32_t width, uint32_t height, uint32_t index);

struct SgiRecipe {
    uint16_t magic = 474;
    uint8_t storage = 0;
    uint8_t bytesPerChannel = 2;
    uint16_t dimension = 3;
    uint16_t xSize = 0;
    uint16_t ySize = 0;
    uint16_t zSize = 3;
    // Samples in file order: plane R, then G, then B, each stored bottom
    // row first; written with bytesPerChannel bytes each, big-endian.
    std::vector<uint16_t> samples;
};
std::vector<uint8_t> buildSgi(const SgiRecipe& recipe);

// A run-length SGI: the recipe's header (storage set to 1; its samples are
// not used), the tables of row starts and lengths, then the rows' bytes in
// table order (row y of channel c is rows[y + c x ySize]).
std::vector<uint8_t> buildSgiRunLength(const SgiRecipe& recipe,
                                       const std::vector<std::vector<uint8_t>>& rows);

#endif
