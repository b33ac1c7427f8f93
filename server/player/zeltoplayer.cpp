#include "server/player/zeltoplayer.h"

#include <cstring>

#include "platform/win32/registry_api.h"
#include "platform/win32/regkey.h"
#include "protocol/errors.h"
#include "server/device/connsettings.h"
#include "server/device/kvdriver.h"
#include "server/device/registry_root.h"
#include "server/player/globals.h"
#include "server/player/messages.h"
#include "server/ui/progressdlg.h"

namespace {

// The first 32 bits tell most ids apart; the other 12 bytes settle it.
bool SameIid(REFIID a, REFIID b) {
  return a.Data1 == b.Data1 && std::memcmp(&a.Data2, &b.Data2, 12) == 0;
}

// The 32-bit number of a REG_DWORD value; false when the value is missing, of another type or
// longer than 4 bytes. The bytes start zeroed, so a shorter REG_DWORD is the number its bytes
// make.
bool ReadDword(HKEY key, const char* name, std::uint32_t& value) {
  BYTE bytes[4] = {};
  DWORD type = 0;
  DWORD size = sizeof bytes;
  if (RegQueryValueExA(key, name, nullptr, &type, bytes, &size) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    return false;
  }
  value = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) |
          (std::uint32_t{bytes[3]} << 24);
  return true;
}

TClassFactory* Factory() {
  TRegistrar* registrar = Globals().Registrar;
  return registrar != nullptr ? &registrar->GetFactory() : nullptr;
}

}  // namespace

// --- TZeltoPlayerCom ------------------------------------------------------------------------

TZeltoPlayerCom::~TZeltoPlayerCom() = default;

HRESULT TZeltoPlayerCom::QueryInterface(REFIID iid, void** out) {
  return ThisRef().QueryInterface(iid, out);
}

ULONG TZeltoPlayerCom::AddRef() {
  return ThisRef().AddRef();
}

ULONG TZeltoPlayerCom::Release() {
  return ThisRef().Release();
}

HRESULT TZeltoPlayerCom::FindInterface(REFIID iid, void** out) {
  *out = nullptr;
  if (SameIid(iid, IID_IQD_Version)) {
    IQD_Version* version = this;
    *out = version;
    version->AddRef();
    return S_OK;
  }
  if (SameIid(iid, IID_IZeltoPlayerConfig) || SameIid(iid, IID_IZeltoPlayer)) {
    IZeltoPlayerConfig* config = this;
    *out = config;
    config->AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// --- TZeltoPlayer ---------------------------------------------------------------------------

TZeltoPlayer::TZeltoPlayer() {
  TClassFactory* factory = Factory();
  if (factory != nullptr) factory->LockServer(TRUE);
  try {
    FirstInstanceInit();
  } catch (...) {
    // No destructor runs for an object whose construction failed: give the lock back here.
    if (factory != nullptr) factory->LockServer(FALSE);
    throw;
  }
}

TZeltoPlayer::~TZeltoPlayer() {
  LastInstanceRelease();
  TClassFactory* factory = Factory();
  if (factory != nullptr) factory->LockServer(FALSE);
}

// The device and memory methods are in methods_device.cpp, the track-list methods in
// methods_tracks.cpp, the download in download.cpp, the configuration, album-name and version
// methods in methods_config.cpp.
HRESULT TZeltoPlayer::UnsupportedOperation(int, int, int, int) {
  return AsResult(ZELTO_E_FUNCTION_UNSUPPORTED);
}

// --- Process set-up and tear-down -----------------------------------------------------------

IUnknown* CreatePlayerObject(IUnknown* outer) {
  auto* object = new TZeltoPlayer;
  if (outer != nullptr) object->SetOuter(outer);
  object->ThisRef().AddRef();
  return &object->Inner();
}

void FirstInstanceInit() {
  PlayerGlobals& g = Globals();
  if (g.InstanceCount++ != 0) return;
  try {
    // Keys that cannot be opened or made leave every read failing, so the defaults stay.
    const TRegKey root(HKEY_LOCAL_MACHINE, RegistryRoot, KEY_ALL_ACCESS, TRegKey::CreateOK);
    const TRegKey parameters(root, "Parameters", KEY_ALL_ACCESS, TRegKey::CreateOK);
    std::uint32_t retries = 0;
    if (ReadDword(parameters, "MaxDownloadRetries", retries)) g.MaxDownloadRetries = retries;
    const TRegKey eq(root, "EQ_Settings", KEY_ALL_ACCESS, TRegKey::CreateOK);
    LoadEqSettings(&g.CurrentEqBlock, eq);
    // A driver that does not open is no failure here: the methods report it when they need it.
    auto* driver = new KelvadroDriver(GetConnectionSettings()->DriverMode);
    driver->Open();
    g.Driver = driver;
  } catch (...) {
    // Out of memory: this object never counted.
    --g.InstanceCount;
    throw;
  }
}

void LastInstanceRelease() {
  PlayerGlobals& g = Globals();
  if (g.InstanceCount == 0 || --g.InstanceCount != 0) return;
  KelvadroDriver* driver = g.Driver;
  g.Driver = nullptr;
  delete driver;
  g.FirmwareWord = kFirmwareUnknown;
  // The dialog's destructor empties ProgressDialog itself.
  delete g.ProgressDialog;
  g.ProgressDialog = nullptr;
}
