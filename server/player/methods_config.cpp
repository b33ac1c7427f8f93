// The configuration, player-data, album-name and version methods.
#include <cstring>
#include <memory>

#include "platform/owl/owl.h"
#include "platform/win32/files.h"
#include "platform/win32/library.h"
#include "platform/win32/memory.h"
#include "platform/win32/version.h"
#include "protocol/errors.h"
#include "server/device/kvdriver.h"
#include "server/player/connprompt.h"
#include "server/player/globals.h"
#include "server/player/messages.h"
#include "server/player/zeltoplayer.h"
#include "server/track/trackhdr.h"
#include "server/ui/optsheet.h"

namespace {

inline constexpr char kHiddenWindowTitle[] = "Kelvadro";
inline constexpr char kSheetTitle[] = "Configure Kelvadro/Pelorivane Software";
inline constexpr std::uint32_t kPortTableBytes = 3 * sizeof(std::uint32_t);
inline constexpr std::uint32_t kDriverVersionSelector = 3;

// The port table lives only while the sheet runs, whichever way the method leaves.
struct PortTableScope {
  ~PortTableScope() {
    delete[] Globals().PortAddressTable;
    Globals().PortAddressTable = nullptr;
  }
};

}  // namespace

HRESULT TZeltoPlayer::ShowConfiguration(int) {
  PlayerGlobals& g = Globals();
  if (g.Driver != nullptr && g.Driver->connected) {
    ShowConfigurationRefusedBox();
    return AsResult(ZELTO_E_DLL_BUSY);
  }

  UINT startPage = kTonePageIndex;
  // The model and the firmware are read once; a player that cannot be reached now is no reason
  // not to show the sheet.
  if (g.FirmwareWord == kFirmwareUnknown && DriverOpen() && ConnectOnDemand()) {
    const bool known = !g.Driver->EnsureParameters();
    if (known) g.FirmwareWord = g.Driver->parameters.firmware_word();
    g.Driver->Release();
    if (known) {
      if (g.Driver->parameters.is_pelorivane()) startPage = kConnectionPageIndex;
      IZeltoPlayerConfig* self = this;
      self->GetPlayerName(nullptr);
    }
  }

  const PortTableScope portTable;
  if (DriverOpen()) {
    g.PortAddressTable = new std::uint32_t[3]{};
    if (g.Driver->ReadPortAddressTable(g.PortAddressTable, kPortTableBytes) != 0) {
      delete[] g.PortAddressTable;
      g.PortAddressTable = nullptr;
    }
    g.Driver->ReadInfo(g.DriverVersionText, sizeof g.DriverVersionText, kDriverVersionSelector);
  }

  // The sheet's parent, never shown; as the sheet's owner object it disposes of the sheet and
  // its pages.
  const auto hidden =
      std::make_unique<TWindow>(g.HostWindowAlias, kHiddenWindowTitle, g.LibraryModule);
  hidden->Attr.Style = WS_MINIMIZE;
  hidden->Create();
  auto* sheet = new OptionsPSheet(hidden.get(), kSheetTitle, startPage, false, 0, g.LibraryModule);
  const int saved = sheet->Execute();

  // Saved settings take effect with a new player-access object, which tries both drivers.
  if (saved > 0 && g.Driver != nullptr && !g.Driver->connected) {
    delete g.Driver;
    g.Driver = nullptr;
    auto* driver = new KelvadroDriver(KelvadroDriver::kModeEither);
    driver->Open();
    g.Driver = driver;
  }
  return S_OK;
}

HRESULT TZeltoPlayer::ReadPlayerData(void* buffer, int size) {
  KelvadroDriver* driver = Globals().Driver;
  if (driver == nullptr) return AsResult(ZELTO_E_UNEXPECTED);
  // A negative size is below the least one too.
  if (size < 0) return AsResult(ZELTO_E_UNEXPECTED);
  return AsResult(driver->ReadPortAddressTable(buffer, static_cast<std::uint32_t>(size)));
}

HRESULT TZeltoPlayer::SetAlbumName(const char* name) {
  PlayerGlobals& g = Globals();
  if (name == nullptr) {
    g.HostAlbumName = QD::auto_array<char>();
    return S_OK;
  }
  const std::size_t length = std::strlen(name);
  if (length > SetAlbumNameBlock::kMaxNameLength) return AsResult(ZELTO_E_UNEXPECTED);
  auto* copy = new char[length + 1];
  std::memcpy(copy, name, length + 1);
  g.HostAlbumName = QD::auto_array<char>(copy);
  return S_OK;
}

int TZeltoPlayer::GetVersion(VersionStruct** record) {
  if (record == nullptr) return 0;
  *record = nullptr;
  // The name is in the ANSI page already, which is what CreateFileA and the version calls take.
  char path[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, path, MAX_PATH) == 0) return 0;

  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  FILETIME created{};
  FILETIME written{};
  const BOOL timesRead = GetFileTime(file, &created, nullptr, &written);
  CloseHandle(file);
  if (!timesRead) return 0;
  const FILETIME time =
      written.dwLowDateTime == 0 && written.dwHighDateTime == 0 ? created : written;

  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  const DWORD total = size + sizeof(VersionStruct);
  auto* made = static_cast<VersionStruct*>(LocalAlloc(LMEM_FIXED, total));
  if (made == nullptr) return 0;
  made->TotalSize = total;
  made->Time = time;
  *record = made;
  if (size == 0) return 1;
  if (!GetFileVersionInfoA(path, handle, size, reinterpret_cast<BYTE*>(made) + sizeof *made)) {
    // An unreadable resource still gives the record's head.
    auto* plain = static_cast<VersionStruct*>(LocalAlloc(LMEM_FIXED, sizeof(VersionStruct)));
    if (plain == nullptr) {
      made->TotalSize = sizeof(VersionStruct);
      return 1;
    }
    plain->TotalSize = sizeof(VersionStruct);
    plain->Time = time;
    LocalFree(made);
    *record = plain;
  }
  return 1;
}
