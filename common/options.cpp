/*
 * Reads the option values the programs share and builds the option labels of their help. Each
 * parser writes its result only when it accepts the text, so a value set beforehand survives a
 * refusal.
 */
#include "options.h"

#include "decimal.h"

#include <initializer_list>

std::string optionLabel(const char* word, const char* valueName)
{
    std::string label = word;
    // Cuts valueName at single blanks: "t b" adds " <t> <b>". Two blanks in a row would give an
    // empty "<>"; a null or empty valueName leaves the word alone.
    for (const char* p = valueName; p != nullptr && *p != '\0';) {
        const char* end = std::strchr(p, ' ');
        if (end == nullptr)
            end = p + std::strlen(p);
        label += " <" + std::string(p, end) + ">";
        p = *end == ' ' ? end + 1 : end;
    }
    return label;
}

bool sameWordAnyCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char x = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
        const char y = *b >= 'A' && *b <= 'Z' ? char(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
    }
    // The loop ends with the shorter word, so both must be at their end: "raw" against "rawx"
    // compares '\0' with 'x' and fails.
    return *a == *b;
}

bool parseSampleDepth(const char* text, int32_t* depth)
{
    int32_t bits = 0;
    if (!parseWholeNumber(text, &bits) || bits < 8 || bits > 16)
        return false;
    *depth = bits;
    return true;
}

bool parseSubsampleWord(const char* text, int* layout)
{
    static const char* const kWords[] = {"420", "422", "440"};
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(text, kWords[i]) == 0) {
            *layout = i;
            return true;
        }
    return false;
}

bool parseFieldOrder(const char* text, bool anyCase, char* order)
{
    for (const char* word : {"tff", "bff"})
        if (anyCase ? sameWordAnyCase(text, word) : std::strcmp(text, word) == 0) {
            *order = word[0] == 't' ? 't' : 'b';
            return true;
        }
    return false;
}

bool parseOutputFormat(const char* text, bool* y4m)
{
    if (sameWordAnyCase(text, "raw"))
        *y4m = false;
    else if (sameWordAnyCase(text, "y4m"))
        *y4m = true;
    else
        return false;
    return true;
}
