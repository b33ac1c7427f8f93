// 8-bit text. The file systems under this machine name files in UTF-8, so the machine's ANSI
// and OEM code pages are both UTF-8: names pass from the system to the host unchanged,
// wcstombs turns UTF-16 into UTF-8, and OemToCharA copies (as on a Windows whose two code pages
// are the same).
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

// Compares without regard to case: ASCII letters are folded, other bytes compare as they are.
// Negative, 0 or positive; a null string sorts before any other. Only equality is meant to be
// relied on: the order is that of the folded bytes, not a linguistic one.
int lstrcmpiA(LPCSTR a, LPCSTR b);

// The runtime's wcstombs for the UTF-16 texts of the host (little-endian 16-bit units; `source`
// need not be aligned, since such texts arrive as byte arrays): converts up to the
// terminating 0 unit into UTF-8, writing at most `max` bytes and never part of a character; the
// NUL is written only when it fits. Returns the bytes written without the NUL, or
// static_cast<std::size_t>(-1) at a lone surrogate. A null `dest` only counts.
std::size_t wcstombs(char* dest, const char16_t* source, std::size_t max);

// Copies `source` to `dest` (they may be the same buffer). FALSE with ERROR_INVALID_PARAMETER
// for a null pointer.
BOOL OemToCharA(LPCSTR source, LPSTR dest);
