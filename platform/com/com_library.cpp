#include "platform/com/com_library.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/guid.h"
#include "platform/win32/errors.h"
#include "platform/win32/library.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry_api.h"

namespace platform::com {
namespace {

// KEY_READ: no key here carries security, but the lookup asks for no more than it needs.
constexpr REGSAM kReadAccess = 0x20019;

struct ServerLibrary {
  std::string path;  // as registered, upper-cased
  HMODULE module = nullptr;
};

struct ComState {
  // Held while a library is loaded, asked or freed: its code may call back in.
  std::recursive_mutex lock;
  std::vector<ServerLibrary> libraries;
  int initialised_threads = 0;
};

// Never destroyed: a library's exit code may still call in at process exit.
ComState& TheCom() {
  static ComState* state = new ComState;
  return *state;
}

thread_local int thread_initialisations = 0;

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The path registered as the class's in-process server.
HRESULT ReadServerPath(REFCLSID clsid, std::string& path) {
  const std::string name = "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
  HKEY key = nullptr;
  LONG error = RegOpenKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, kReadAccess, &key);
  if (error == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (error != ERROR_SUCCESS) return REGDB_E_READREGDB;
  char text[MAX_PATH] = {};
  DWORD type = 0;
  DWORD size = sizeof text;
  error = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (error == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (error != ERROR_SUCCESS || type != REG_SZ) return REGDB_E_READREGDB;
  // The text ends at its first NUL, or at the end of the data when it was stored without one.
  const std::size_t length = strnlen(text, size);
  if (length >= MAX_PATH) return REGDB_E_READREGDB;
  if (length == 0) return REGDB_E_CLASSNOTREG;
  path.assign(text, length);
  return S_OK;
}

// Asks every kept library whether it can go, and frees those that say so. Caller holds the lock.
void FreeUnused(ComState& com) {
  for (std::size_t i = 0; i < com.libraries.size();) {
    const HMODULE module = com.libraries[i].module;
    const auto can_unload =
        reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
    if (can_unload != nullptr && can_unload() == S_OK) {
      com.libraries.erase(com.libraries.begin() + static_cast<std::ptrdiff_t>(i));
      FreeLibrary(module);
    } else {
      ++i;
    }
  }
}

}  // namespace

std::size_t ServerLibraryCount() {
  ComState& com = TheCom();
  std::lock_guard lock(com.lock);
  return com.libraries.size();
}

}  // namespace platform::com

using namespace platform::com;

HRESULT CoInitialize(LPVOID reserved) {
  if (reserved != nullptr) return E_INVALIDARG;
  // A system whose OLE cannot start.
  if (platform::win32::TheMachine().config().ole_fails) return E_OUTOFMEMORY;
  ComState& com = TheCom();
  std::lock_guard lock(com.lock);
  if (thread_initialisations++ > 0) return S_FALSE;
  ++com.initialised_threads;
  return S_OK;
}

void CoUninitialize() {
  if (thread_initialisations == 0 || --thread_initialisations > 0) return;
  ComState& com = TheCom();
  std::lock_guard lock(com.lock);
  if (--com.initialised_threads == 0) FreeUnused(com);
}

HRESULT OleInitialize(LPVOID reserved) {
  return CoInitialize(reserved);
}

void OleUninitialize() {
  CoUninitialize();
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO*, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (thread_initialisations == 0) return CO_E_NOTINITIALIZED;
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  std::string path;
  if (const HRESULT read = ReadServerPath(clsid, path); FAILED(read)) return read;

  ComState& com = TheCom();
  std::lock_guard lock(com.lock);
  const std::string key = Upper(path);
  HMODULE module = nullptr;
  for (const ServerLibrary& library : com.libraries) {
    if (library.path == key) module = library.module;
  }
  const bool loaded_now = module == nullptr;
  if (loaded_now) {
    module = LoadLibraryA(path.c_str());
    if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  }
  const auto get_class_object =
      reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (get_class_object == nullptr) {
    if (loaded_now) FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  if (loaded_now) com.libraries.push_back(ServerLibrary{key, module});
  const HRESULT result = get_class_object(clsid, iid, object);
  if (FAILED(result)) *object = nullptr;
  return result;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                         LPVOID* object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  const HRESULT found = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                         reinterpret_cast<LPVOID*>(&factory));
  if (FAILED(found)) return found;
  if (factory == nullptr) return E_UNEXPECTED;  // a server that answered S_OK with nothing
  const HRESULT created = factory->CreateInstance(outer, iid, object);
  factory->Release();
  return created;
}

void CoFreeUnusedLibraries() {
  ComState& com = TheCom();
  std::lock_guard lock(com.lock);
  FreeUnused(com);
}
