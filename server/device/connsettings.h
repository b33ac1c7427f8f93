// The user's connection choices: which driver, the parallel port and its control-register
// setup, the connect time-out and the tooltips. One record per process, read from
// HKEY_LOCAL_MACHINE\<RegistryRoot>\ParallelPort on first use and written back by the
// Connection settings page. The USB-only mode is refused outside Windows 98 and 2000.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/types.h"

// The record never leaves the process, so it keeps its natural alignment (two bytes of padding
// before DriverMode) rather than being packed: a packed DriverMode would sit at offset 14, and
// every reference to it (std::min, a test's EXPECT_EQ) would be a misaligned access.
struct ConnectionSettings {
  std::uint32_t ConnectTimeout;  // ms, passed with every connect request
  std::uint32_t LPT;             // port number (1 to 3) or I/O address; 0: the default
  std::uint32_t PortMode;        // control-register setup; 0: the default
  bool useDefaultPortMode;       // PortMode was 0 when loaded; saved as 0
  bool UseTooltips;
  std::uint32_t DriverMode;  // 1 parallel port, 2 USB, 3 either (USB first)
};
static_assert(offsetof(ConnectionSettings, useDefaultPortMode) == 12);
static_assert(offsetof(ConnectionSettings, DriverMode) == 16);

inline constexpr std::uint32_t kDefaultConnectTimeout = 5000;
inline constexpr std::uint32_t kDriverModeParallel = 1;
inline constexpr std::uint32_t kDriverModeUsb = 2;
inline constexpr std::uint32_t kDriverModeEither = 3;

// The process's record: the defaults, then LoadConnectionSettings, on the first call; the same
// record (never reloaded) ever after.
ConnectionSettings* GetConnectionSettings();

// Reads LPT, PortMode, ConnectTimeout, DriverMode and UseTooltips, in that order, from the
// ParallelPort key (created with the product key when missing). A value that is missing, is not
// a REG_DWORD or is not 4 bytes long gives the field its default; so does a key that cannot be
// opened. Then CheckDriverModeForOs without an owner.
void LoadConnectionSettings(ConnectionSettings* settings);

// Writes LPT, PortMode (0 when useDefaultPortMode is set), ConnectTimeout, UseTooltips (1 or 0)
// and DriverMode, in that order, as REG_DWORD values. Failures are not reported.
void SaveConnectionSettings(ConnectionSettings* settings);

// The USB-only mode outside Windows 98 and 2000: a message box (owned by `owner`) says it
// cannot work, the mode becomes Either and the record is saved. Any other mode, or those two
// systems, leave everything as it is.
void CheckDriverModeForOs(ConnectionSettings* settings, HWND owner);

// For tests: the record returns to its state at library load, so that the next
// GetConnectionSettings reads the registry again (as a new process would).
void ForgetConnectionSettings();
