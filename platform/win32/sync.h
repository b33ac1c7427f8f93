// Critical sections: recursive locks of one process. A leave by a thread that does not hold the
// section, or a delete of a held one, is a programming fault: it stops the process with a
// message rather than corrupt the lock, as it may on Windows.
#pragma once

#include "platform/win32/types.h"

namespace platform::win32 {
struct CriticalSectionState;
}

struct CRITICAL_SECTION {
  platform::win32::CriticalSectionState* state;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

VOID InitializeCriticalSection(LPCRITICAL_SECTION section);
VOID EnterCriticalSection(LPCRITICAL_SECTION section);
VOID LeaveCriticalSection(LPCRITICAL_SECTION section);
VOID DeleteCriticalSection(LPCRITICAL_SECTION section);
