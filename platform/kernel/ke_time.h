// Kernel waits and time sources, all on the process clock (platform/clock), so that a test on
// the virtual clock runs every driver time-out exactly and at once.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/kernel/ntstatus.h"

// Waits for `interval` in 100-ns units: negative is relative to now, zero gives up the
// processor once (on the virtual clock: time moves to the next device event), positive is an
// absolute time on the clock's own time base (100-ns units since it started; one in the past
// is a yield). Waits longer than a century are cut to one. A null interval fails with
// STATUS_INVALID_PARAMETER. Waits are not alertable here, whatever `alertable` says.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE wait_mode, BOOLEAN alertable,
                                PLARGE_INTEGER interval);

// The performance counter, and its rate in counts per second through `frequency` when given.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency = nullptr);

// The length of one system tick in 100-ns units.
ULONG KeQueryTimeIncrement();

// System ticks since the machine started.
VOID KeQueryTickCount(PLARGE_INTEGER tick_count);

namespace platform::kernel {
// Reads the tick count each time it is used as a number, as the kernel's exported counter
// does: `deadline.QuadPart = KeTickCount + ticks`.
struct TickCountReader {
  operator ULONGLONG() const;  // NOLINT(google-explicit-constructor): reads like the variable
};
}  // namespace platform::kernel

inline constexpr platform::kernel::TickCountReader KeTickCount{};
