// Waits and the millisecond count, both on the process clock (platform/clock): real in the
// programs, virtual in the tests.
#pragma once

#include "platform/win32/types.h"

// Sleep(0) gives up the rest of the time slice (on the virtual clock: moves to the next event).
VOID Sleep(DWORD milliseconds);
// Milliseconds since the clock was made, wrapping at 32 bits.
DWORD timeGetTime();
