#include "platform/win32/timing.h"

#include <chrono>

#include "platform/clock/clock.h"

VOID Sleep(DWORD milliseconds) {
  platform::TheClock().Sleep(std::chrono::milliseconds(milliseconds));
}

DWORD timeGetTime() {
  return platform::TheClock().Milliseconds();
}
