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
