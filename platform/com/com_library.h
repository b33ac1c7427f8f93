// The COM library: initialisation of the calling thread and in-process class objects.
//
// CoGetClassObject finds a class's server through the hive: the default value of
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 is the library's path. The library is loaded
// once per process with LoadLibraryA and kept in the library's table; its DllGetClassObject
// gives the class object. When the last initialisation of the process is undone, and whenever
// CoFreeUnusedLibraries is called, every kept library is asked DllCanUnloadNow and those that
// answer S_OK are freed; the others stay loaded (and are asked again next time).
#pragma once

#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/win32/types.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;

// Only the in-process road exists, so this is never looked into.
struct COSERVERINFO;

using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();

// S_OK for the thread's first initialisation, S_FALSE for a nested one (which must be undone as
// well). `reserved` must be null (E_INVALIDARG).
HRESULT CoInitialize(LPVOID reserved);
// Undoes one initialisation of the thread; nothing for a thread that is not initialised.
void CoUninitialize();
// CoInitialize for a thread that uses OLE: the same results.
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();

// The class object of `clsid` as interface `iid`. *object is null unless S_OK.
// - E_INVALIDARG: object is null;
// - CO_E_NOTINITIALIZED: the thread is not initialised;
// - REGDB_E_CLASSNOTREG: `context` has no in-process server, or the class, its InprocServer32 key
//   or its default value is missing or empty;
// - REGDB_E_READREGDB: the value is not a REG_SZ shorter than MAX_PATH, or the hive cannot be
//   read;
// - HRESULT_FROM_WIN32 of LoadLibraryA's error: the library cannot be loaded (0x8007007E for a
//   missing file);
// - CO_E_ERRORINDLL: the library exports no DllGetClassObject;
// - else DllGetClassObject's answer (CLASS_E_CLASSNOTAVAILABLE for a class it does not serve).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server, REFIID iid,
                         LPVOID* object);
// CoGetClassObject for IClassFactory, then its CreateInstance; the factory is released.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                         LPVOID* object);
// Frees the kept libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

namespace platform::com {

// The number of server libraries the COM library keeps loaded.
std::size_t ServerLibraryCount();

}  // namespace platform::com
