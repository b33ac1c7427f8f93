#include "platform/win32/sync.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform::win32 {

struct CriticalSectionState {
  std::recursive_mutex mutex;
  std::thread::id owner;  // guarded by mutex
  unsigned depth = 0;     // guarded by mutex
};

namespace {

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "critical section: %s\n", what);
  std::abort();
}

CriticalSectionState& StateOf(LPCRITICAL_SECTION section) {
  if (section == nullptr || section->state == nullptr) Fault("not initialised");
  return *section->state;
}

}  // namespace
}  // namespace platform::win32

using platform::win32::CriticalSectionState;

VOID InitializeCriticalSection(LPCRITICAL_SECTION section) {
  section->state = new CriticalSectionState;
}

VOID EnterCriticalSection(LPCRITICAL_SECTION section) {
  CriticalSectionState& state = platform::win32::StateOf(section);
  state.mutex.lock();
  state.owner = std::this_thread::get_id();
  ++state.depth;
}

VOID LeaveCriticalSection(LPCRITICAL_SECTION section) {
  CriticalSectionState& state = platform::win32::StateOf(section);
  // Only the holder can pass this lock without blocking, so the check below reads its own
  // writes.
  if (!state.mutex.try_lock()) platform::win32::Fault("left by a thread that does not hold it");
  const bool held = state.depth > 0 && state.owner == std::this_thread::get_id();
  state.mutex.unlock();
  if (!held) platform::win32::Fault("left by a thread that does not hold it");
  if (--state.depth == 0) state.owner = std::thread::id();
  state.mutex.unlock();
}

VOID DeleteCriticalSection(LPCRITICAL_SECTION section) {
  CriticalSectionState& state = platform::win32::StateOf(section);
  if (!state.mutex.try_lock()) platform::win32::Fault("deleted while another thread holds it");
  const bool held = state.depth > 0;
  state.mutex.unlock();
  if (held) platform::win32::Fault("deleted while held");
  delete section->state;
  section->state = nullptr;
}
