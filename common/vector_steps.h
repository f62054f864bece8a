// A vector kernel over a run of items: its body over the whole steps, the
// scalar reference over the few items left at the end. Every vector
// converter runs through this one wrapper, so each holds its arithmetic
// alone and gives the reference's bytes at every count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// body(whole) converts items 0 .. whole - 1, whole being count rounded down
// to a multiple of Step (0 included); tail(whole, count - whole) converts
// the rest (none when Step divides count). Both run, body first. Kernels
// that return a count (samples clipped) return the sum of the two.
template <size_t Step, typename Body, typename Tail>
inline auto runWholeSteps(size_t count, Body&& body, Tail&& tail)
{
    static_assert(Step > 0, "a step holds at least one item");
    const size_t whole = count / Step * Step;
    if constexpr (std::is_void_v<decltype(body(whole))>) {
        body(whole);
        tail(whole, count - whole);
    } else {
        const auto done = body(whole);
        return done + tail(whole, count - whole);
    }
}

// For kernels whose step reads only its input, so that writing an item
// twice gives the same bytes: step(i) over the whole steps of kStep items
// from 0, then, when kStep does not divide count, one more step that ends
// at count, overlapping the one before. count is at least kStep.
template <int32_t kStep, typename Step> inline void runOverlappingSteps(int32_t count, Step&& step)
{
    int32_t i = 0;
    for (; i + kStep <= count; i += kStep)
        step(i);
    if (i < count)
        step(count - kStep);
}

// For searches that stop at the first item found: hit(start) tells whether
// the whole step of Step items at start holds one, and the first such step
// is searched by the reference, search(start, Step), which gives the
// item's place within it; with no hit in any whole step, search(whole,
// count - whole) searches the rest. Returns start plus what the search
// gives (count when nothing is found, as the reference gives the count it
// searched).
template <int64_t Step, typename Hit, typename Search>
inline int64_t findInWholeSteps(int64_t count, Hit&& hit, Search&& search)
{
    int64_t n = 0;
    for (; n + Step <= count; n += Step)
        if (hit(n))
            return n + search(n, Step);
    return n + search(n, count - n);
}
