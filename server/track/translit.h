// Reduction of ANSI text (Western code page) to plain characters for the Pelorivane's display,
// which shows nothing above 0x7E.
#pragma once

#include <array>

// Entry i is the plain look-alike of the byte 0x7F + i. No entry is 0, so a transliterated text
// keeps its length.
extern const std::array<unsigned char, 129> TransliterationTable;

// c itself below 0x7F, else its look-alike from the table.
char TransliterateChar(char c);

// Replaces every byte up to the terminator in place.
void TransliterateString(char* text);
