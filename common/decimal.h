// Decimal text to integer, shared by both programs' command lines.
#ifndef COMMON_DECIMAL_H
#define COMMON_DECIMAL_H

#include <cstdint>

// A whole number as typed on a command line: optional leading blanks
// (space, tab, newline, vertical tab, form feed, carriage return), an
// optional sign, then one or more decimal digits and nothing after them,
// within the signed 32-bit range. False, with value untouched, for
// anything else: "", "12x", "0.5", "1e3", "0x10", "99999999999".
bool parseWholeNumber(const char* text, int32_t* value);

// A frame rate as "n", "n:d" (Y4M's form) or "n/d" (ffmpeg's): whole
// numbers from 1 up, as parseWholeNumber reads them but without blanks or
// signs. False, with num and den untouched, for anything else ("0",
// "25:0", "29.97", "30:", ":1", "+25", " 25", "30000/1001:1").
bool parseFrameRate(const char* text, int32_t* num, int32_t* den);

#endif
