// The blocks of rasters and planes: mapped in whole huge pages, kept for the
// next request of their size within the bytes the run allows, and returned
// to the system beyond them.
#include "stillstack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// The counts since `from`.
LargeBlockCounts since(const LargeBlockCounts& from)
{
    const LargeBlockCounts now = largeBlockCounts();
    LargeBlockCounts delta;
    delta.mapped = now.mapped - from.mapped;
    delta.reused = now.reused - from.reused;
    return delta;
}

bool onHugePageBoundary(const void* block)
{
    return reinterpret_cast<uintptr_t>(block) % (2 * kMiB) == 0;
}

// Nothing kept: every block is mapped anew and goes back when freed, as
// small blocks come from malloc and go back to it.
TEST(LargeBlocks, WithNothingKeptEveryBlockIsMappedAnew)
{
    keepLargeBlocks(0);
    const LargeBlockCounts start = largeBlockCounts();
    for (int round = 0; round < 3; ++round) {
        void* block = allocLarge(5 * kMiB);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(onHugePageBoundary(block));
        std::memset(block, round, 6 * kMiB);   // the whole huge pages are the block's
        freeLarge(block);
    }
    void* small = allocLarge(kMiB);   // from malloc, freed by free
    ASSERT_NE(small, nullptr);
    freeLarge(small);
    freeLarge(nullptr);
    const LargeBlockCounts counts = since(start);
    EXPECT_EQ(counts.mapped, 3);
    EXPECT_EQ(counts.reused, 0);
}

// Within the bytes kept, a freed block is taken again by the next request
// of the same whole pages (5 MiB and 6 MiB are three huge pages each), with
// the values it held; blocks in use are never handed out twice; a size
// that has no kept block is mapped anew.
TEST(LargeBlocks, AFreedBlockIsTakenAgainByTheNextRequestOfItsPages)
{
    keepLargeBlocks(64 * kMiB);
    const LargeBlockCounts start = largeBlockCounts();
    uint8_t* first = static_cast<uint8_t*>(allocLarge(5 * kMiB));
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x5a, 5 * kMiB);
    freeLarge(first);
    uint8_t* again = static_cast<uint8_t*>(allocLarge(6 * kMiB));
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[0], 0x5a) << "a kept block is not cleared";
    std::memset(again, 1, 6 * kMiB);
    uint8_t* second = static_cast<uint8_t*>(allocLarge(6 * kMiB));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, again);
    std::memset(second, 2, 6 * kMiB);
    EXPECT_EQ(again[6 * kMiB - 1], 1) << "the block in use was handed out again";
    uint8_t* other = static_cast<uint8_t*>(allocLarge(9 * kMiB));
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(onHugePageBoundary(other));
    freeLarge(second);
    freeLarge(again);
    freeLarge(other);
    const LargeBlockCounts counts = since(start);
    EXPECT_EQ(counts.mapped, 3);   // first, second, other
    EXPECT_EQ(counts.reused, 1);
    keepLargeBlocks(0);
}

// What stays mapped is held to the bytes kept: of three 6 MiB blocks freed
// under a bound of 14 MiB two are kept and one goes back; a new size that
// would pass the bound returns kept blocks first, as many as it takes;
// lowering the bound to nothing returns them all.
TEST(LargeBlocks, TheBlocksKeptStayWithinTheirBytes)
{
    keepLargeBlocks(14 * kMiB);
    const LargeBlockCounts start = largeBlockCounts();
    std::vector<void*> blocks;
    for (int n = 0; n < 3; ++n) {
        blocks.push_back(allocLarge(6 * kMiB));
        ASSERT_NE(blocks.back(), nullptr);
    }
    for (void* block : blocks)
        freeLarge(block);
    EXPECT_EQ(since(start).mapped, 3);
    // Two of them kept: two requests take them, the third is mapped.
    for (void*& block : blocks)
        block = allocLarge(6 * kMiB);
    EXPECT_EQ(since(start).reused, 2);
    EXPECT_EQ(since(start).mapped, 4);
    for (void* block : blocks)
        freeLarge(block);
    // 12 MiB kept; 8 MiB more would pass 14: one kept block goes first,
    // the other is taken by the next 6 MiB request, and one more is mapped.
    void* larger = allocLarge(8 * kMiB);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(since(start).mapped, 5);
    void* kept = allocLarge(6 * kMiB);
    void* mapped = allocLarge(6 * kMiB);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(since(start).reused, 3);
    EXPECT_EQ(since(start).mapped, 6);
    freeLarge(mapped);
    freeLarge(kept);
    freeLarge(larger);
    keepLargeBlocks(0);
    void* last = allocLarge(6 * kMiB);
    EXPECT_EQ(since(start).mapped, 7) << "lowering the bound kept a block";
    EXPECT_EQ(since(start).reused, 3);
    freeLarge(last);
}

// A raster whose values' bytes pass a size_t is no raster, not a small
// block: 4294760058 x 715862424 x 6 bytes wrap to 11936.
TEST(LargeBlocks, ARasterWhoseBytesPassASizeTIsRefused)
{
    EXPECT_EQ(allocRgbRaster(4294760058u, 715862424u, 12), nullptr);
    EXPECT_EQ(allocRgbRaster(0xFFFFFFFFu, 0xFFFFFFFFu, 16), nullptr);
    RgbRaster* small = allocRgbRaster(3, 2, 16);
    ASSERT_NE(small, nullptr);
    freeRgbRaster(small);
}

}   // namespace
