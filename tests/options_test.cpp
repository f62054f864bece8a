// The option engine of common/options.h over a small table of its own, and
// the value parsers the programs share.
#include "../common/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives a command-line walk over a four-row table and checks where it stops, what it applies and
// in which order. The setters write into one Toy and log their option word there, so a test can
// tell order and attempts from the log. Values are applied in one of two ways: during the walk,
// when it is given a Toy, or afterwards by applyGivenOptions from the positions the walk noted.
// The remaining tests need no walk: they check the word list and labels built for options, and
// parsers that return false for text they do not take.
struct Toy {
    int number = 0;
    std::string pair;
    std::string again;
    bool flag = false;
    std::vector<std::string> applied;   // the words, in the order applied
};

bool setNumber(Toy* toy, const char* value)
{
    // Logged before the value is checked, so a refused attempt shows in applied too.
    toy->applied.push_back("-n");
    if (std::strcmp(value, "bad") == 0)
        return false;
    // std::stoi throws on text that does not start with a number, so a test value other than "bad"
    // has to be numeric.
    toy->number = std::stoi(value);
    return true;
}

bool setPair(Toy* toy, const char* const* values)
{
    toy->applied.push_back("-p");
    if (std::strcmp(values[1], "bad") == 0)
        return false;
    // Reached only when the second value is accepted; a refusal leaves pair as it was.
    toy->pair = std::string(values[0]) + values[1];
    return true;
}

bool setAgain(Toy* toy, const char* value)
{
    toy->applied.push_back("-r");
    toy->again = value;
    return true;
}

// Takes the values array, unused, so that it fits the table directly as setPair does; the
// one-value setters go through applyValue.
bool setFlag(Toy* toy, const char* const*)
{
    toy->applied.push_back("-f");
    toy->flag = true;
    return true;
}

// The third field is how many values follow the word, and the fourth is true where a second use is
// refused. Row order matters: givenAt is indexed by it, and applyGivenOptions follows it.
const OptionRow<Toy> kToyRows[] = {
    {"-n", "n", 1, true, "a number", "a number", applyValue<Toy, setNumber>},
    {"-p", "a b", 2, true, nullptr, nullptr, setPair},
    {"-r", "v", 1, false, nullptr, nullptr, applyValue<Toy, setAgain>},
    {"-f", nullptr, 0, true, nullptr, nullptr, setFlag},
};

struct Walked {
    OptionWalk<Toy, 4> walk;
    Toy toy;
};

Walked walkOver(std::vector<std::string> words, bool applying)
{
    // Inserted before any pointer is taken, since growing the vector moves the strings argv will
    // point into.
    words.insert(words.begin(), "program");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    Walked walked;
    walked.walk = optionWalkFrom(kToyRows, 1);
    walkOptions(kToyRows, int(argv.size()), argv.data(), applying ? &walked.toy : nullptr,
                &walked.walk);
    return walked;
}

TEST(OptionWalk, StopsAtTheFirstWordItCannotTake)
{
    // at is an index into argv, where 0 is the program name. At End it equals argc: "-n 4 -p x y
    // -f" makes 7 words with the name, so 7. For a refused or missing value it is the option
    // word's index, not the value's.
    struct Case {
        std::vector<std::string> words;
        OptionStop stop;
        int at;
        const char* row;   // the stopping word's row, or nullptr
    } cases[] = {
        {{}, OptionStop::End, 1, nullptr},
        {{"-n", "4", "-p", "x", "y", "-f"}, OptionStop::End, 7, nullptr},
        {{"-n", "4", "name", "-n", "5"}, OptionStop::OtherWord, 3, nullptr},
        {{"-nn", "4"}, OptionStop::OtherWord, 1, nullptr},
        {{"-n", "4", "-n", "5"}, OptionStop::GivenTwice, 3, "-n"},
        {{"-f", "-f"}, OptionStop::GivenTwice, 2, "-f"},
        {{"-r", "a", "-r", "b"}, OptionStop::End, 5, nullptr},
        {{"-n"}, OptionStop::MissingValue, 1, "-n"},
        {{"-f", "-p", "x"}, OptionStop::MissingValue, 2, "-p"},
        {{"-n", "bad", "-f"}, OptionStop::Refused, 1, "-n"},
        {{"-p", "x", "bad"}, OptionStop::Refused, 1, "-p"},
        // Given twice is told before a missing value.
        {{"-n", "1", "-n"}, OptionStop::GivenTwice, 3, "-n"},
    };
    for (const Case& c : cases) {
        // Needs a Toy to apply to: the refusals come from the setters, which a walk without a
        // record does not run.
        const Walked walked = walkOver(c.words, true);
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(walked.walk.stop, c.stop);
        EXPECT_EQ(walked.walk.at, c.at);
        // EXPECT_STREQ takes two null pointers as equal, so rows expecting no option pass through
        // the same check.
        EXPECT_STREQ(walked.walk.row != nullptr ? walked.walk.row->word : nullptr, c.row);
    }
}

TEST(OptionWalk, AppliesTheValuesInTheOrderGivenAndTheLastOfARepeatedOne)
{
    const Walked walked = walkOver({"-r", "a", "-p", "x", "y", "-n", "12", "-r", "b", "-f"}, true);
    EXPECT_EQ(walked.walk.stop, OptionStop::End);
    EXPECT_EQ(walked.toy.number, 12);
    EXPECT_EQ(walked.toy.pair, "xy");
    EXPECT_EQ(walked.toy.again, "b");
    EXPECT_TRUE(walked.toy.flag);
    EXPECT_EQ(walked.toy.applied, (std::vector<std::string>{"-r", "-p", "-n", "-r", "-f"}));
    // With the program name at 0, -r is at 1, -p at 3 and -n at 6.
    EXPECT_EQ(walked.walk.givenAt[0], 6);
    EXPECT_EQ(walked.walk.givenAt[2], 8);   // the last -r
}

TEST(OptionWalk, WithoutARecordFindsTheOptionsAndAppliesThemInTheRowsOrder)
{
    std::vector<std::string> words = {"program", "-r", "a", "-p", "x", "bad", "-n", "bad", "-f"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    auto walk = optionWalkFrom(kToyRows, 1);
    // The cast gives the null its record type, which a bare nullptr lacks. Both "bad" values pass
    // here, as no setter sees them.
    walkOptions(kToyRows, int(argv.size()), argv.data(), static_cast<Toy*>(nullptr), &walk);
    EXPECT_EQ(walk.stop, OptionStop::End);
    Toy toy;
    // -n's row comes first: its value is the one refused, though -p's
    // stands before it; the repeatable -r is not applied.
    const OptionRow<Toy>* refused = applyGivenOptions(kToyRows, argv.data(), walk, &toy);
    ASSERT_NE(refused, nullptr);
    EXPECT_STREQ(refused->word, "-n");
    EXPECT_EQ(toy.applied, (std::vector<std::string>{"-n"}));
    words[7] = "3";
    // Assigning to the string may move its buffer, so the pointer is taken again. The walk is not
    // repeated: the words keep their positions.
    argv[7] = &words[7][0];
    // A fresh Toy, so that applied holds this pass alone.
    toy = Toy();
    refused = applyGivenOptions(kToyRows, argv.data(), walk, &toy);
    ASSERT_NE(refused, nullptr);
    EXPECT_STREQ(refused->word, "-p");
    toy = Toy();
    words[5] = "z";
    argv[5] = &words[5][0];
    EXPECT_EQ(applyGivenOptions(kToyRows, argv.data(), walk, &toy), nullptr);
    EXPECT_EQ(toy.applied, (std::vector<std::string>{"-n", "-p", "-f"}));
    EXPECT_EQ(toy.again, "");
}

TEST(OptionWords, ListTheRowsThenTheOthersThenTheEnd)
{
    const char* const more[] = {"-h", nullptr};
    // Four rows, "-h" and the closing nullptr make the six entries.
    const std::vector<const char*> words = optionWordsOf(kToyRows, more);
    ASSERT_EQ(words.size(), 6u);
    EXPECT_STREQ(words[0], "-n");
    EXPECT_STREQ(words[3], "-f");
    EXPECT_STREQ(words[4], "-h");
    EXPECT_EQ(words[5], nullptr);
    EXPECT_EQ(optionLabel("-up", nullptr), "-up");
    EXPECT_EQ(optionLabel("-depth", "d"), "-depth <d>");
    // A space parts two value names, and each gets its own brackets; "DPX|SGI" has none and stays
    // one.
    EXPECT_EQ(optionLabel("-fieldphase", "t b"), "-fieldphase <t> <b>");
    EXPECT_EQ(optionLabel("-f", "DPX|SGI"), "-f <DPX|SGI>");
}

TEST(SharedValues, AreReadAsEveryProgramReadsThem)
{
    struct Depth {
        const char* text;
        bool taken;
        int32_t depth;
    } depths[] = {{"8", true, 8},   {"16", true, 16}, {"10", true, 10}, {"7", false, 0},
                  {"17", false, 0}, {"", false, 0},   {"8x", false, 0}, {"-8", false, 0}};
    for (const Depth& d : depths) {
        // Reset for each text, so the expected 0 shows that a refused one wrote nothing.
        int32_t depth = 0;
        EXPECT_EQ(parseSampleDepth(d.text, &depth), d.taken) << d.text;
        EXPECT_EQ(depth, d.depth) << d.text;
    }
    int layout = -1;
    EXPECT_TRUE(parseSubsampleWord("420", &layout));
    EXPECT_EQ(layout, 0);
    EXPECT_TRUE(parseSubsampleWord("422", &layout));
    EXPECT_EQ(layout, 1);
    EXPECT_TRUE(parseSubsampleWord("440", &layout));
    EXPECT_EQ(layout, 2);
    for (const char* refused : {"444", "42", "4200", "", " 420"})
        EXPECT_FALSE(parseSubsampleWord(refused, &layout)) << refused;
    // Still the 2 that "440" set: the refused words left it alone.
    EXPECT_EQ(layout, 2);

    char order = 0;
    EXPECT_TRUE(parseFieldOrder("bff", false, &order));
    EXPECT_EQ(order, 'b');
    EXPECT_TRUE(parseFieldOrder("tff", false, &order));
    EXPECT_EQ(order, 't');
    // The flag decides whether capitals are taken; when they are, the stored letter is still the
    // small one.
    EXPECT_FALSE(parseFieldOrder("BFF", false, &order));
    EXPECT_TRUE(parseFieldOrder("BFF", true, &order));
    EXPECT_EQ(order, 'b');
    EXPECT_FALSE(parseFieldOrder("bf", true, &order));

    bool y4m = false;
    EXPECT_TRUE(parseOutputFormat("Y4M", &y4m));
    EXPECT_TRUE(y4m);
    // y4m is true from the line before, so this shows that "raw" writes false.
    EXPECT_TRUE(parseOutputFormat("rAw", &y4m));
    EXPECT_FALSE(y4m);
    EXPECT_FALSE(parseOutputFormat("raw ", &y4m));
    EXPECT_FALSE(parseOutputFormat("y4", &y4m));
    EXPECT_TRUE(sameWordAnyCase("Dpx", "dPX"));
    EXPECT_FALSE(sameWordAnyCase("dpx", "dpxx"));
}

}   // namespace
