// The blocks of rasters and planes: mapped in whole huge pages, kept for the
// next request of their size within the bytes the run allows, and returned
// to the system beyond them.
#include "stillstack.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

// Exactly at the bytes kept: blocks of two sizes that fill them stay kept,
// the second mapped beside the first kept one and both taken again; one
// page more and the kept one goes first.
TEST(LargeBlocks, BlocksThatFillTheBytesKeptExactlyAreAllKept)
{
    keepLargeBlocks(12 * kMiB);
    const LargeBlockCounts start = largeBlockCounts();
    void* small = allocLarge(4 * kMiB);
    ASSERT_NE(small, nullptr);
    freeLarge(small);
    void* large = allocLarge(8 * kMiB);   // 4 + 8: the bytes kept
    ASSERT_NE(large, nullptr);
    freeLarge(large);
    EXPECT_EQ(allocLarge(4 * kMiB), small);
    EXPECT_EQ(allocLarge(8 * kMiB), large);
    EXPECT_EQ(since(start).mapped, 2);
    EXPECT_EQ(since(start).reused, 2);
    freeLarge(small);
    freeLarge(large);
    // 4 + 10 pass 12: the 4 MiB block goes back before the 10 are mapped.
    freeLarge(allocLarge(8 * kMiB));
    void* larger = allocLarge(10 * kMiB);
    ASSERT_NE(larger, nullptr);
    void* again = allocLarge(4 * kMiB);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(since(start).mapped, 4) << "a kept block stayed past the bytes kept";
    freeLarge(again);
    freeLarge(larger);
    keepLargeBlocks(0);
}

// Short of memory: when the system refuses a new block, the blocks kept
// go back and it is mapped in their room. In a child whose address space
// holds 160 MiB more than it has: 96 MiB kept, then 112 MiB asked for.
TEST(LargeBlocks, ShortOfMemoryTheKeptBlocksMakeRoom)
{
    if (!kAddressSpaceLimitWorks)
        GTEST_SKIP() << "sanitizer build: its shadow memory does not run under RLIMIT_AS";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!limitAddressSpaceGrowth(long(160 * kMiB)))
            _exit(3);
        keepLargeBlocks(int64_t(1) << 30);
        void* kept = allocLarge(96 * kMiB);
        if (kept == nullptr)
            _exit(4);
        freeLarge(kept);
        const LargeBlockCounts before = largeBlockCounts();
        void* block = allocLarge(112 * kMiB);
        if (block == nullptr)
            _exit(5);   // refused while the kept block held the room
        std::memset(block, 1, 112 * kMiB);
        if (largeBlockCounts().mapped != before.mapped + 1 || allocLarge(96 * kMiB) != nullptr)
            _exit(6);   // the 96 MiB were not returned, or the limit does not hold
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3 no limit, 4 no first block, 5 refused, 6 miscounted";
}

}   // namespace
