// The vector variants of the sample check (x86 only), each in its own file
// compiled with its instruction set and reached through sampleChecksFor
// (sample_check.cpp): private to this folder.
#ifndef CHROMASITE_FILTER_SAMPLE_CHECK_VARIANTS_H
#define CHROMASITE_FILTER_SAMPLE_CHECK_VARIANTS_H

#include "sample_check.h"

int64_t firstWordAboveSse2(const uint8_t* bytes, int64_t count, uint16_t largest);
int64_t firstWordAboveAvx2(const uint8_t* bytes, int64_t count, uint16_t largest);

#endif
