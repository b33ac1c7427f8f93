// A client as the jukebox host and the launcher are: this program does not link the server
// library (nor the server's code below it). The registration tool registers the library in the
// machine's hive from another process; the program finds it there and loads it only through
// CoCreateInstance, and uses the object through the interface header alone.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/memory.h"
#include "platform/win32/testing/program_run.h"
#include "platform/win32/version.h"
#include "platform/win32/version_resource.h"
#include "protocol/errors.h"
#include "server/player/tests/com_fixture.h"

// The record this program declares, which the server's version method describes.
ZELTO_VERSION_RESOURCE(.file_version = {0, 9, 1, 2}, .file_type = VFT_APP,
                       .file_description = "Player host test", .product_name = "Zelto")

namespace zelto::player::testing {
namespace {

using platform::win32::testing::ProgramRun;
using platform::win32::testing::RunProgram;
using platform::win32::testing::ShellQuoted;

// `record` holds this program's file time and version resource.
void ExpectDescribesThisProgram(const IQD_Version::VersionStruct& record) {
  ASSERT_EQ(record.TotalSize, 12 + kZeltoVersionResource.size());
  const auto* resource = reinterpret_cast<const unsigned char*>(&record) + 12;
  EXPECT_EQ(std::memcmp(resource, kZeltoVersionResource.data(), kZeltoVersionResource.size()), 0);
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(
      VerQueryValueA(resource, "\\StringFileInfo\\040904E4\\FileDescription", &value, &length));
  EXPECT_STREQ(static_cast<const char*>(value), "Player host test");

  char exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, exe, sizeof exe), 0u);
  const HANDLE file = CreateFileA(exe, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME written{};
  EXPECT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
  CloseHandle(file);
  EXPECT_NE(written.dwHighDateTime, 0u);
  EXPECT_EQ(record.Time.dwLowDateTime, written.dwLowDateTime);
  EXPECT_EQ(record.Time.dwHighDateTime, written.dwHighDateTime);
}

// Whether a file whose name holds `part` is mapped into this process.
bool Mapped(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

class HostTest : public ServerTest {
 protected:
  // The registration tool, run on this test's machine directory: 0 when it registered.
  int RegisterWithTool(bool unregister = false) {
    const std::string command = "env -u ZELTO_MACHINE_DIR " + ShellQuoted(ZELTO_REGSVR) +
                                " --machine " + ShellQuoted(machine_.directory().string()) +
                                (unregister ? " /u " : " ") + ShellQuoted(ZELTO_IZELTOKV) +
                                " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(HostTest, TheServerIsReachedOnlyThroughTheHive) {
  EXPECT_FALSE(Mapped("IZeltoKV.dll"));
  EXPECT_FALSE(Mapped("libzelto_player"));
  IZeltoPlayer* player = nullptr;
  EXPECT_EQ(Create(IID_IZeltoPlayer, &player), REGDB_E_CLASSNOTREG);

  ASSERT_EQ(RegisterWithTool(), 0);
  EXPECT_EQ(Value(Classes(kClassKey + "\\InprocServer32")), Text(server_));
  EXPECT_FALSE(Mapped("IZeltoKV.dll"));

  IZeltoPlayerConfig* config = nullptr;
  ASSERT_EQ(Create(IID_IZeltoPlayerConfig, &config), S_OK);
  ASSERT_NE(config, nullptr);
  EXPECT_TRUE(ServerLoaded());
  EXPECT_TRUE(Mapped("libzelto_player"));
  // The first object made the product's keys.
  EXPECT_TRUE(KeyExists(Product("Parameters")));
  EXPECT_TRUE(KeyExists(Product("EQ_Settings")));

  EXPECT_EQ(config->UnsupportedOperation(0, 0, 0, 0),
            static_cast<HRESULT>(ZELTO_E_FUNCTION_UNSUPPORTED));
  auto* version = Query<IQD_Version>(config, IID_IQD_Version);
  ASSERT_NE(version, nullptr);
  IQD_Version::VersionStruct* record = nullptr;
  ASSERT_EQ(version->GetVersion(&record), 1);
  ASSERT_NE(record, nullptr);
  ExpectDescribesThisProgram(*record);
  EXPECT_EQ(LocalFree(record), nullptr);
  auto* plain = Query<IZeltoPlayer>(version, IID_IZeltoPlayer);
  EXPECT_EQ(static_cast<void*>(plain), static_cast<void*>(config));
  void* none = &none;
  EXPECT_EQ(config->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // A second object of the same load; the library stays while any lives.
  ASSERT_EQ(Create(IID_IZeltoPlayer, &player), S_OK);
  plain->Release();
  version->Release();
  config->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());
  player->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ServerLoaded());
  EXPECT_TRUE(user_.Boxes().empty());

  ASSERT_EQ(RegisterWithTool(/*unregister=*/true), 0);
  EXPECT_FALSE(KeyExists(Classes(kClassKey)));
  EXPECT_EQ(Create(IID_IZeltoPlayer, &player), REGDB_E_CLASSNOTREG);
}

// The server describes the program that calls it, from that program's own file: run from the
// build and as a copy in a folder whose name holds a character beyond ASCII (the ANSI page
// writes it as 0xFA), each process gets the record and the time of its own executable.
TEST_F(HostTest, TheVersionRecordDescribesTheCallingProgram) {
  ASSERT_EQ(RegisterWithTool(), 0);
  const std::filesystem::path folder = machine_.directory() / "M\xC3\xBAsica";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(ZELTO_VERSION_CLIENT, folder / "client");
  for (const std::filesystem::path& program :
       {std::filesystem::path(ZELTO_VERSION_CLIENT), folder / "client"}) {
    SCOPED_TRACE(program);
    const std::string windows = machine_.machine().WindowsPath(program).value_or("");
    ASSERT_FALSE(windows.empty());
    const DWORD resource = GetFileVersionInfoSizeA(windows.c_str(), nullptr);
    ASSERT_GT(resource, 0u);
    const HANDLE file = CreateFileA(windows.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME written{};
    EXPECT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    char time[32];
    std::snprintf(time, sizeof time, "time %08X%08X", static_cast<unsigned>(written.dwHighDateTime),
                  static_cast<unsigned>(written.dwLowDateTime));

    const ProgramRun run =
        RunProgram("ZELTO_MACHINE_DIR=" + ShellQuoted(machine_.directory().string()) + " " +
                   ShellQuoted(program.string()) + " 2>&1");
    EXPECT_EQ(run.exit, 0) << run.output;
    EXPECT_EQ(run.output, "result 1\nsize " + std::to_string(12 + resource) + "\n" + time +
                              "\ndescription Version client\n");
  }
}

// A registration that leads to a library that is not there: a clear result and nothing loaded.
TEST_F(HostTest, AClassWhoseLibraryIsMissingFailsClearly) {
  ASSERT_EQ(RegisterWithTool(), 0);
  SetValue(Classes(kClassKey + "\\InprocServer32"), "", Text("C:\\Program Files\\IZeltoKV.dll"));
  IZeltoPlayer* player = nullptr;
  EXPECT_EQ(Create(IID_IZeltoPlayer, &player), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(player, nullptr);
  EXPECT_FALSE(Mapped("IZeltoKV.dll"));
  // Damaged beyond reading: the class key holds a number where the path should be.
  SetValue(Classes(kClassKey + "\\InprocServer32"), "", platform::HiveValue::Dword(7));
  EXPECT_EQ(Create(IID_IZeltoPlayer, &player), REGDB_E_READREGDB);
  EXPECT_EQ(player, nullptr);
  EXPECT_TRUE(user_.Boxes().empty());
}

}  // namespace
}  // namespace zelto::player::testing
