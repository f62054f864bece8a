/*
 * Reads command line numbers strictly, with the frame rate parser built on the whole number
 * parser. Outputs are written only after the whole text has passed, so a failed call leaves the
 * caller's defaults intact.
 */
#include "decimal.h"

#include <string>

bool parseWholeNumber(const char* text, int32_t* value)
{
    if (text == nullptr)
        return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    // The magnitude in 64 bits, refused as soon as it passes the range.
    const int64_t limit = negative ? -int64_t(INT32_MIN) : int64_t(INT32_MAX);
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Cannot overflow: the magnitude so far is at most 2147483648, and ten times that fits
        // easily in 64 bits.
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit)
            return false;
    }
    if (*p != '\0')
        return false;
    *value = int32_t(negative ? -magnitude : magnitude);
    return true;
}

bool parseFrameRate(const char* text, int32_t* num, int32_t* den)
{
    if (text == nullptr)
        return false;
    const std::string t = text;
    const size_t split = t.find_first_of(":/");
    // Without a separator split is npos, so n takes the whole text and "25" becomes 25 over 1.
    const std::string n = t.substr(0, split);
    const std::string d = split == std::string::npos ? "1" : t.substr(split + 1);
    int32_t a = 0, b = 0;
    if (n.empty() || d.empty() || n[0] < '0' || n[0] > '9' || d[0] < '0' || d[0] > '9' ||
        !parseWholeNumber(n.c_str(), &a) || !parseWholeNumber(d.c_str(), &b) || a < 1 || b < 1)
        return false;
    *num = a;
    *den = b;
    return true;
}
