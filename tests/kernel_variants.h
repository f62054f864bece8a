// What the tests of the vector variants share: the fixture that runs a
// test once per vector level on one entry of a kernel table, the entry the
// program must have chosen on this machine, and, where a variant's output
// differs from the reference's, the first place where, as checkasm reports
// it (plane, row, column, both values).
#ifndef TESTS_KERNEL_VARIANTS_H
#define TESTS_KERNEL_VARIANTS_H

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// One instance per vector level (the parameter) of the entry `entry` of
// the tables tableFor gives: kernel_ is that entry at the level. A level
// this build has no variant for, or that this CPU cannot run, is reported
// as skipped, with the reason.
template <class Table, Table (*tableFor)(SimdLevel), auto entry>
class VariantTest : public ::testing::TestWithParam<SimdLevel> {
protected:
    using Kernel = std::remove_reference_t<decltype(std::declval<Table&>().*entry)>;

    void SetUp() override
    {
        const SimdLevel level = GetParam();
        if ((tableFor(level).*entry) == nullptr)
            GTEST_SKIP() << "no " << simdLevelName(level) << " variant in this build";
        if (int(level) > int(detectSimdLevel()))
            GTEST_SKIP() << "this CPU cannot run the " << simdLevelName(level) << " variant";
        kernel_ = tableFor(level).*entry;
    }

    Kernel kernel_ = nullptr;
};

// The entry at the best level this machine should get (expectedSimdLevel:
// the compiler's own CPU checks, under the cap CHROMASITE_SIMD sets) among
// those this build has it for: what the program's own table must hold.
template <class Table, class Kernel>
Kernel expectedChoice(Table (*tableFor)(SimdLevel), Kernel Table::*entry)
{
    bool known = true;
    const SimdLevel top =
        cappedSimdLevel(std::getenv(kSimdCapVariable), expectedSimdLevel(), &known);
    for (int level = int(top); level > int(SimdLevel::Scalar); --level)
        if (Kernel k = tableFor(SimdLevel(level)).*entry)
            return k;
    return tableFor(SimdLevel::Scalar).*entry;
}

template <class T> struct NotDeduced {
    using Type = T;
};

// What a kernel table must hold at entry: in current (the table the
// program runs) the best variant this machine gets (expectedChoice), in the
// scalar row the reference, and at each level of vectorLevels a variant
// exactly when this is an x86 build; at the levels of noVariant none.
template <class Table, class Kernel>
void expectBestChosen(const Table& current, Table (*tableFor)(SimdLevel), Kernel Table::*entry,
                      typename NotDeduced<Kernel>::Type reference,
                      std::initializer_list<SimdLevel> vectorLevels = {SimdLevel::Sse2,
                                                                       SimdLevel::Avx2},
                      std::initializer_list<SimdLevel> noVariant = {})
{
    EXPECT_EQ(current.*entry, expectedChoice(tableFor, entry));
    EXPECT_EQ(tableFor(SimdLevel::Scalar).*entry, reference);
    for (SimdLevel level : vectorLevels)
        EXPECT_EQ(tableFor(level).*entry != nullptr, bool(QS_X86)) << simdLevelName(level);
    for (SimdLevel level : noVariant)
        EXPECT_EQ(tableFor(level).*entry, nullptr) << simdLevelName(level);
}

// The level's name, for test names and where GoogleTest prints a parameter.
inline std::string levelName(const ::testing::TestParamInfo<SimdLevel>& info)
{
    return simdLevelName(info.param);
}
inline void PrintTo(SimdLevel level, std::ostream* os)
{
    *os << simdLevelName(level);
}

// A variant's output against the reference's. Both hold, from value first
// on, rows x stride values of one plane (row r, column c at first +
// r x stride + c), and guard values before and after it. On a difference:
// the first place, "plane u, row 3, column 17: reference 128, variant 129"
// (or "plane u, guard value 2 past its end: ...", counted from 1), and how
// many values differ.
// rowWord and columnWord name the two coordinates where they are not rows
// and columns.
template <class T>
::testing::AssertionResult sameValues(const char* plane, const std::vector<T>& reference,
                                      const std::vector<T>& variant, size_t first, size_t stride,
                                      size_t rows, const char* rowWord = "row",
                                      const char* columnWord = "column")
{
    if (reference.size() != variant.size())
        return ::testing::AssertionFailure()
               << "plane " << plane << ": " << reference.size() << " values from the reference, "
               << variant.size() << " from the variant";
    size_t at = reference.size();
    size_t differing = 0;
    for (size_t n = 0; n < reference.size(); ++n)
        if (reference[n] != variant[n]) {
            at = differing == 0 ? n : at;
            ++differing;
        }
    if (differing == 0)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "plane " << plane << ", ";
    const size_t end = first + rows * stride;
    if (at < first)
        failure << "guard value " << first - at << " before it";
    else if (at >= end)
        failure << "guard value " << at - end + 1 << " past its end";
    else
        failure << rowWord << " " << (at - first) / stride << ", " << columnWord << " "
                << (at - first) % stride;
    // Unary + prints bytes as numbers.
    return failure << ": reference " << +reference[at] << ", variant " << +variant[at]
                   << " (values differing: " << differing << ")";
}

#endif
