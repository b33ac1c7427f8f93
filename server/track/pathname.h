// Path helpers for the names read back from a track header.
#pragma once

// The full path of name, in a process-wide buffer of 260 characters that the next call
// overwrites; *out (when out is not null) receives the buffer. When the system cannot give the
// full path, the buffer holds name itself (cut to 259 characters) and the result is false.
bool FullPathName(char** out, const char* name);

// The file part of the last FullPathName: after a failed one, the text after the last backslash
// of the name kept in the buffer; the empty string for a path ending in a backslash or before
// any call. Never null; valid until the next FullPathName.
char* GetLastFilePart();

// The texts after the last backslash of a and b are equal regardless of case.
bool SameFileName(const char* a, const char* b);
