// One option engine for the programs' command lines: each program lists
// its options as rows (word, values, help, refusal text, what the option
// does) and walks its arguments against the rows. The texts stay the
// program's: a walk tells where and why it stopped, the program says it.
#ifndef COMMON_OPTIONS_H
#define COMMON_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// One option: its word, the values after it, and what it does with them.
template <typename Record> struct OptionRow {
    const char* word;
    const char* valueName;   // how the help names the values, blank between; nullptr: none
    int valueCount;          // the values after the word: 0, 1 or 2
    bool once;               // given again, the word is refused (else it overwrites)
    const char* help;        // the help line; nullptr: the program's help tells it otherwise
    const char* needs;       // what a refused value must be ("a number from 1 to 256")
    // Sets the record from the values (nullptr for a word alone); false
    // refuses them (the record may then hold what the apply set before it
    // refused: the program says the refusal and ends).
    bool (*apply)(Record* record, const char* const* values);
};

// A row's apply for an option of one value, from a setter of that value.
template <typename Record, bool (*set)(Record*, const char*)>
bool applyValue(Record* record, const char* const* values)
{
    return set(record, values[0]);
}

// Why a walk over the arguments stopped.
enum class OptionStop {
    End,            // every argument read
    OtherWord,      // a word that is no row's (a name, or an unknown option)
    MissingValue,   // a row's word without all its values after it
    GivenTwice,     // the word of a row given once given again
    Refused,        // a value the row's apply refused
};

// Where a walk stands: the argument it stopped at (argc at the end), why,
// the row of that argument (nullptr for another word), and where each row
// stood when given (0: not given).
template <typename Record, size_t N> struct OptionWalk {
    int at = 0;
    OptionStop stop = OptionStop::End;
    const OptionRow<Record>* row = nullptr;
    int givenAt[N] = {};
};

// A walk over rows that starts at argument at.
template <typename Record, size_t N>
OptionWalk<Record, N> optionWalkFrom(const OptionRow<Record> (&)[N], int at)
{
    OptionWalk<Record, N> walk;
    walk.at = at;
    return walk;
}

// The row of a word, or nullptr.
template <typename Record, size_t N>
const OptionRow<Record>* optionRowOf(const OptionRow<Record> (&rows)[N], const char* word)
{
    for (const OptionRow<Record>& row : rows)
        if (std::strcmp(word, row.word) == 0)
            return &row;
    return nullptr;
}

// Reads the options from walk->at on, in the order given, each row's
// apply on its values, up to the end or the first word that stops it
// (OptionStop). Without a record the walk only finds where the options
// stand, for applyGivenOptions. A stopped walk goes on from walk->at once
// the program has taken that word (a name between options).
template <typename Record, size_t N>
void walkOptions(const OptionRow<Record> (&rows)[N], int argc, char** argv, Record* record,
                 OptionWalk<Record, N>* walk)
{
    for (int a = walk->at; a < argc;) {
        walk->at = a;
        walk->row = optionRowOf(rows, argv[a]);
        if (walk->row == nullptr) {
            walk->stop = OptionStop::OtherWord;
            return;
        }
        int& givenAt = walk->givenAt[walk->row - rows];
        if (walk->row->once && givenAt != 0) {
            walk->stop = OptionStop::GivenTwice;
            return;
        }
        if (argc - a - 1 < walk->row->valueCount) {
            walk->stop = OptionStop::MissingValue;
            return;
        }
        const char* const* values = walk->row->valueCount > 0 ? argv + a + 1 : nullptr;
        if (record != nullptr && !walk->row->apply(record, values)) {
            walk->stop = OptionStop::Refused;
            return;
        }
        givenAt = a;
        a += 1 + walk->row->valueCount;
    }
    walk->at = argc;
    walk->stop = OptionStop::End;
    walk->row = nullptr;
}

// Applies the options given once that a walk without a record found, in
// the rows' order (not the order given: the first refused is the first
// row's); the options that may be given again are the program's to apply
// in the order given. The row whose values were refused, or nullptr.
template <typename Record, size_t N>
const OptionRow<Record>* applyGivenOptions(const OptionRow<Record> (&rows)[N], char** argv,
                                           const OptionWalk<Record, N>& walk, Record* record)
{
    for (size_t r = 0; r < N; ++r) {
        const int at = walk.givenAt[r];
        if (rows[r].once && at != 0 &&
            !rows[r].apply(record, rows[r].valueCount > 0 ? argv + at + 1 : nullptr))
            return &rows[r];
    }
    return nullptr;
}

// Every word a command line takes as an option, which names no file: the
// rows' words, then those of more (ending with nullptr), then nullptr (the
// list refusalOfOptionAsName takes).
template <typename Record, size_t N>
std::vector<const char*> optionWordsOf(const OptionRow<Record> (&rows)[N], const char* const* more)
{
    std::vector<const char*> words;
    for (const OptionRow<Record>& row : rows)
        words.push_back(row.word);
    for (; *more != nullptr; ++more)
        words.push_back(*more);
    words.push_back(nullptr);
    return words;
}

// How a help line names an option: its word and its values' names, each
// in <>: "-fieldphase <t> <b>", "-up".
std::string optionLabel(const char* word, const char* valueName);

// ---- the values the programs share, each read in one place ----

// ASCII letters compared without their case.
bool sameWordAnyCase(const char* a, const char* b);

// -depth: bits per sample, a whole number from 8 to 16.
bool parseSampleDepth(const char* text, int32_t* depth);

// -subsample: "420", "422" or "440", as 0, 1 or 2 (in that order).
bool parseSubsampleWord(const char* text, int* layout);

// -fields: "tff" or "bff" (in any case with anyCase), as 't' or 'b'.
bool parseFieldOrder(const char* text, bool anyCase, char* order);

// -format: "raw" or "y4m", in any case.
bool parseOutputFormat(const char* text, bool* y4m);

#endif
