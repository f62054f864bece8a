// Decimal text to integer, shared by both programs' command lines.
#ifndef COMMON_DECIMAL_H
#define COMMON_DECIMAL_H

#include <cstdint>

// The C library's atoi rules: optional leading blanks, an optional sign,
// then digits up to the first non-digit; 0 when there are none. A value
// beyond the signed 32-bit range saturates at its end instead of being
// undefined, so "99999999999" reads as 2147483647.
int32_t parseDecimal(const char* text);

#endif
