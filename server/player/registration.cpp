#include "server/player/registration.h"

#include <exception>
#include <string>

#include "platform/owl/module.h"
#include "platform/win32/library.h"
#include "platform/win32/message_box.h"
#include "platform/win32/vireo_device_interface.h"
#include "platform/win32/xmsg.h"
#include "server/player/globals.h"
#include "server/player/interfaces.h"
#include "server/player/zeltoplayer.h"
#include "server/ui/pagehelp.h"
#include "server/ui/resources.h"

const TRegList& RegistrationList() {
  static const TRegList* list = new TRegList{
      {"clsid", kZeltoPlayerClassText},
      {"description", kZeltoPlayerDescription},
      {"progid", kZeltoPlayerProgId},
  };
  return *list;
}

void InitRegistrationList() {
  PlayerGlobals& g = Globals();
  g.Registrar = nullptr;
  g.RegistrationCommandLine = nullptr;
  RegistrationList();
}

BOOL OnProcessAttach(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  PlayerGlobals& g = Globals();
  try {
    g.RegistrationCommandLine = new std::string;
    g.Registrar = new TRegistrar(RegistrationList(), CreatePlayerObject, *g.RegistrationCommandLine,
                                 instance);
    delete g.LibraryModule;
    g.LibraryModule = new TModule(nullptr, instance);
    // The dialogs' templates and the tooltips' strings are this library's own resources.
    platform::owl::BindModuleResources(instance, &LibraryResources());
    // The help file the option pages open.
    InstallKVConfigHelp();
    return TRUE;
  } catch (const xmsg& error) {
    MessageBoxExA(nullptr, error.why().c_str(), "EXCEPTION", MB_TASKMODAL, 0);
  } catch (const std::exception& error) {
    // Out of memory: the same refusal, as nothing may leave the entry routine.
    MessageBoxExA(nullptr, error.what(), "EXCEPTION", MB_TASKMODAL, 0);
  }
  return FALSE;
}

void FreeRegistrar() {
  PlayerGlobals& g = Globals();
  g.RegistrationCommandLine = nullptr;
  g.Registrar = nullptr;
}

BOOL LibraryEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    InitRegistrationList();
    InitPlayerGlobals();
    return OnProcessAttach(instance, reason, reserved);
  }
  const BOOL result = OnProcessAttach(instance, reason, reserved);
  if (reason == DLL_PROCESS_DETACH) {
    FreeRegistrar();
    FreePlayerGlobals();
    // The module object goes with the library whose resources it names.
    delete Globals().LibraryModule;
    Globals().LibraryModule = nullptr;
    platform::owl::BindModuleResources(instance, nullptr);
    Vireo::SetupApiLibraryLoader::Release();
  }
  return result;
}
