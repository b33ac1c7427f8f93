// A client program for the tests, as a host is: it reaches the server only through the hive of
// the machine directory in ZELTO_MACHINE_DIR, asks the version interface for this process's
// record and prints what the record holds:
//   result 1
//   size <total size>
//   time <high part><low part>        (hexadecimal)
//   description <FileDescription>     (only when the record holds a resource)
#include <cstdio>

#include "platform/com/com_library.h"
#include "platform/win32/machine.h"
#include "platform/win32/memory.h"
#include "platform/win32/version.h"
#include "platform/win32/version_resource.h"
#include "server/player/interfaces.h"

ZELTO_VERSION_RESOURCE(.file_version = {1, 0, 0, 0}, .file_type = VFT_APP,
                       .file_description = "Version client", .product_name = "Zelto")

int main() {
  platform::win32::ScopedMachine machine(platform::win32::MachineConfig::FromEnvironment());
  if (OleInitialize(nullptr) < 0) return 2;
  IQD_Version* version = nullptr;
  const HRESULT made = CoCreateInstance(CLSID_ZeltoPlayer, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IQD_Version, reinterpret_cast<void**>(&version));
  if (made != S_OK || version == nullptr) {
    std::printf("no object 0x%08X\n", static_cast<unsigned>(made));
    OleUninitialize();
    return 3;
  }
  IQD_Version::VersionStruct* record = nullptr;
  std::printf("result %d\n", version->GetVersion(&record));
  if (record != nullptr) {
    std::printf("size %u\n", static_cast<unsigned>(record->TotalSize));
    std::printf("time %08X%08X\n", static_cast<unsigned>(record->Time.dwHighDateTime),
                static_cast<unsigned>(record->Time.dwLowDateTime));
    void* value = nullptr;
    UINT length = 0;
    if (record->TotalSize > sizeof *record &&
        VerQueryValueA(record + 1, "\\StringFileInfo\\040904E4\\FileDescription", &value,
                       &length)) {
      std::printf("description %s\n", static_cast<const char*>(value));
    }
    LocalFree(record);
  }
  version->Release();
  OleUninitialize();
  return 0;
}
