#include "launcher/kvconfig.h"

#include "platform/com/com_library.h"
#include "platform/win32/message_box.h"
#include "server/player/interfaces.h"

namespace {

constexpr UINT kErrorBox = MB_ICONHAND | MB_SETFOREGROUND;
static_assert(kErrorBox == 0x10010);

}  // namespace

int LauncherMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (FAILED(OleInitialize(nullptr))) {
    MessageBoxExA(nullptr, kOleFailedText, kLauncherErrorCaption, kErrorBox, 0);
    return 1;
  }
  IZeltoPlayerConfig* config = nullptr;
  CreateServerObject(CLSID_ZeltoPlayer, IID_IZeltoPlayerConfig, reinterpret_cast<void**>(&config));
  if (config != nullptr) {
    // A refusal is the server's to tell.
    config->ShowConfiguration(1);
    config->Release();
  } else {
    MessageBoxExA(nullptr, kServerMissingText, kLauncherErrorCaption, kErrorBox, 0);
  }
  OleUninitialize();
  return 0;
}

void CreateServerObject(REFCLSID clsid, REFIID iid, void** out) {
  IClassFactory* factory = nullptr;
  if (FAILED(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory))) ||
      factory == nullptr) {
    return;
  }
  // The caller tests what came back.
  factory->CreateInstance(nullptr, iid, out);
  factory->Release();
}
