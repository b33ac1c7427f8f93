// The COM library end to end with a real server library that this program never links to: it
// is registered through its own exports, found through the hive and loaded by CoCreateInstance;
// its objects follow the identity rules, aggregate under an outer object, keep the library
// loaded while they live, and let it go at uninitialise. Damaged registrations fail clearly.
#include "platform/com/com_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/tests/support.h"
#include "platform/com/tests/test_server.h"
#include "platform/com/tunknown.h"
#include "platform/kernel/guid.h"
#include "platform/registry/registry.h"
#include "platform/win32/errors.h"
#include "platform/win32/library.h"
#include "platform/win32/message_box.h"
#include "platform/win32/testing/test_machine.h"

namespace platform::com::testing {
namespace {

namespace fs = std::filesystem;

const std::string kClassKey = std::string("CLSID\\") + kTestClassText;
const std::string kServerKey = kClassKey + "\\InprocServer32";

template <typename T>
T* Query(IUnknown* from, REFIID iid) {
  void* out = nullptr;
  return SUCCEEDED(from->QueryInterface(iid, &out)) ? static_cast<T*>(out) : nullptr;
}

class ComLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = TestServerPath();
    ASSERT_FALSE(server_.empty());
    ASSERT_EQ(OleInitialize(nullptr), S_OK);
  }

  void TearDown() override {
    OleUninitialize();
    EXPECT_EQ(ServerLibraryCount(), 0u);
    EXPECT_EQ(win32::LoadedModuleCount(), 0u);
  }

  // As the registration tool does it: load the library, call its DllRegisterServer, free it.
  void Register(const std::string& path) {
    const HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    const auto register_server =
        reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_NE(register_server, nullptr);
    EXPECT_EQ(register_server(), S_OK);
    EXPECT_TRUE(FreeLibrary(module));
  }

  static bool ServerLoaded() { return GetModuleHandleA(kTestServerName) != nullptr; }

  // The server's own answer, asked through its export.
  static HRESULT ServerCanUnloadNow() {
    const HMODULE module = GetModuleHandleA(kTestServerName);
    const auto can_unload =
        reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
    return can_unload != nullptr ? can_unload() : E_UNEXPECTED;
  }

  template <typename T>
  static HRESULT Create(REFIID iid, T** out, IUnknown* outer = nullptr) {
    return CoCreateInstance(kTestClass, outer, CLSCTX_INPROC_SERVER, iid,
                            reinterpret_cast<void**>(out));
  }

  static LONG Count(ITestCounter* counter) {
    LONG count = -1;
    EXPECT_EQ(counter->GetCount(&count), S_OK);
    return count;
  }

  Hive& hive() { return machine_.hive(); }

  win32::testing::TestMachine machine_;
  win32::ScriptedMessageBoxes boxes_;
  win32::ScopedMessageBoxService scoped_boxes_{boxes_};
  std::string server_;
};

TEST_F(ComLibraryTest, InitialisationNestsAndIsNeeded) {
  EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
  OleUninitialize();
  ITestCounter* counter = nullptr;
  // Still initialised once: the class is looked for.
  EXPECT_EQ(Create(IID_ITestCounter, &counter), REGDB_E_CLASSNOTREG);
  OleUninitialize();
  EXPECT_EQ(Create(IID_ITestCounter, &counter), CO_E_NOTINITIALIZED);
  EXPECT_EQ(counter, nullptr);
  OleUninitialize();  // one too many: nothing happens
  int reserved = 0;
  EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
}

// A machine whose OLE cannot start: every initialisation fails, and nothing is looked for.
TEST(ComMachineTest, OnAMachineWhoseOleFailsNothingInitialises) {
  const win32::testing::TestMachine machine(
      [](win32::MachineConfig& config) { config.ole_fails = true; });
  EXPECT_EQ(OleInitialize(nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(CoInitialize(nullptr), E_OUTOFMEMORY);
  void* out = &out;
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ComLibraryTest, AClassNotRegisteredIsReported) {
  auto* poison = reinterpret_cast<ITestCounter*>(static_cast<LONG_PTR>(0x1));
  ITestCounter* counter = poison;
  EXPECT_EQ(Create(IID_ITestCounter, &counter), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(counter, nullptr);
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, nullptr),
            E_INVALIDARG);
  Register(server_);
  // Only in-process servers exist.
  counter = poison;
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(counter, nullptr);
  EXPECT_FALSE(ServerLoaded());
}

TEST_F(ComLibraryTest, CreatesTheRegisteredClassFromItsLibrary) {
  Register(server_);
  EXPECT_EQ(ClassesDefault(hive(), kServerKey), Text(server_));
  EXPECT_FALSE(ServerLoaded());

  ITestCounter* counter = nullptr;
  ASSERT_EQ(Create(IID_ITestCounter, &counter), S_OK);
  ASSERT_NE(counter, nullptr);
  EXPECT_TRUE(ServerLoaded());
  EXPECT_EQ(counter->Increment(), S_OK);
  EXPECT_EQ(Count(counter), 1);
  auto* echo = Query<ITestEcho>(counter, IID_ITestEcho);
  ASSERT_NE(echo, nullptr);
  LONG doubled = 0;
  EXPECT_EQ(echo->Echo(21, &doubled), S_OK);
  EXPECT_EQ(doubled, 42);
  // The instance handle the library was given names it by the path it was loaded from.
  char path[MAX_PATH] = {};
  EXPECT_EQ(echo->GetLibraryPath(path, sizeof path), S_OK);
  EXPECT_EQ(std::string(path), server_);
  echo->Release();
  counter->Release();
}

TEST_F(ComLibraryTest, RegistersAndUnregistersThroughTheLibrarysExports) {
  const HMODULE module = LoadLibraryA(server_.c_str());
  ASSERT_NE(module, nullptr);
  // Loading alone registers: the registrar made by the attach writes what is missing.
  EXPECT_EQ(ClassesDefault(hive(), kServerKey), Text(server_));
  EXPECT_EQ(ClassesDefault(hive(), std::string(kTestProgId) + "\\CLSID"), Text(kTestClassText));
  const auto unregister_server =
      reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
  const auto register_command =
      reinterpret_cast<HRESULT (*)(const char*)>(GetProcAddress(module, "DllRegisterCommand"));
  ASSERT_NE(unregister_server, nullptr);
  ASSERT_NE(register_command, nullptr);
  EXPECT_EQ(unregister_server(), S_OK);
  EXPECT_FALSE(ClassesDefault(hive(), kClassKey).has_value());
  EXPECT_FALSE(ClassesDefault(hive(), kTestProgId).has_value());
  EXPECT_EQ(register_command("-RegServer"), S_OK);
  EXPECT_EQ(ClassesDefault(hive(), kClassKey), Text(kTestDescription));
  EXPECT_EQ(register_command("/UnregServer"), S_OK);
  EXPECT_TRUE(FreeLibrary(module));

  ITestCounter* counter = nullptr;
  EXPECT_EQ(Create(IID_ITestCounter, &counter), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(ServerLoaded());
}

TEST_F(ComLibraryTest, QueryInterfaceFollowsTheIdentityRules) {
  Register(server_);
  ITestCounter* counter = nullptr;
  ASSERT_EQ(Create(IID_ITestCounter, &counter), S_OK);
  auto* echo = Query<ITestEcho>(counter, IID_ITestEcho);
  ASSERT_NE(echo, nullptr);
  auto* unknown_1 = Query<IUnknown>(counter, IID_IUnknown);
  auto* unknown_2 = Query<IUnknown>(echo, IID_IUnknown);
  EXPECT_NE(unknown_1, nullptr);
  EXPECT_EQ(unknown_1, unknown_2);
  auto* counter_again = Query<ITestCounter>(echo, IID_ITestCounter);
  EXPECT_EQ(counter_again, counter);
  auto* echo_again = Query<ITestEcho>(unknown_1, IID_ITestEcho);
  EXPECT_EQ(echo_again, echo);
  for (REFIID iid : {IID_IClassFactory, kTestClass}) {
    void* out = &out;
    EXPECT_EQ(counter->QueryInterface(iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(echo->QueryInterface(IID_ITestCounter, nullptr), E_POINTER);
  for (IUnknown* reference :
       {static_cast<IUnknown*>(echo_again), static_cast<IUnknown*>(counter_again), unknown_2,
        unknown_1, static_cast<IUnknown*>(echo)}) {
    reference->Release();
  }
  EXPECT_EQ(ServerCanUnloadNow(), S_FALSE);
  EXPECT_EQ(counter->Release(), 0u);
  EXPECT_EQ(ServerCanUnloadNow(), S_OK);
}

TEST_F(ComLibraryTest, AggregatesUnderAnOuterObject) {
  Register(server_);
  TestOuter outer;
  ITestCounter* refused = nullptr;
  EXPECT_EQ(Create(IID_ITestCounter, &refused, &outer), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);
  ASSERT_EQ(Create(IID_IUnknown, &outer.inner, &outer), S_OK);
  ASSERT_NE(outer.inner, nullptr);
  EXPECT_EQ(outer.count, 1u);

  // The inner object's interfaces, asked of the outer object, answer for the outer object.
  auto* counter = Query<ITestCounter>(&outer, IID_ITestCounter);
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(outer.count, 2u);
  EXPECT_EQ(Query<IUnknown>(counter, IID_IUnknown), &outer);
  auto* echo = Query<ITestEcho>(counter, IID_ITestEcho);
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(outer.count, 4u);
  LONG doubled = 0;
  EXPECT_EQ(echo->Echo(5, &doubled), S_OK);
  EXPECT_EQ(doubled, 10);
  echo->Release();
  counter->Release();
  counter->Release();
  EXPECT_EQ(outer.count, 1u);

  // The inner object lives until the outer object releases its own unknown.
  EXPECT_EQ(ServerCanUnloadNow(), S_FALSE);
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(ServerCanUnloadNow(), S_OK);
}

TEST_F(ComLibraryTest, KeepsTheLibraryWhileAnObjectLivesAndFreesItAtTheLastUninitialise) {
  Register(server_);
  ITestCounter* first = nullptr;
  ITestCounter* second = nullptr;
  ASSERT_EQ(Create(IID_ITestCounter, &first), S_OK);
  ASSERT_EQ(Create(IID_ITestCounter, &second), S_OK);
  // One library for both objects.
  EXPECT_EQ(ServerLibraryCount(), 1u);
  first->Increment();
  EXPECT_EQ(Count(second), 1);

  first->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());
  EXPECT_EQ(ServerCanUnloadNow(), S_FALSE);
  // The last uninitialise while an object lives: the library stays, and the object works.
  OleUninitialize();
  EXPECT_TRUE(ServerLoaded());
  second->Increment();
  EXPECT_EQ(Count(second), 2);
  second->Release();
  EXPECT_EQ(ServerCanUnloadNow(), S_OK);
  EXPECT_TRUE(ServerLoaded());  // nobody has asked yet

  // The next last uninitialise asks, and the library goes.
  ASSERT_EQ(OleInitialize(nullptr), S_OK);
  OleUninitialize();
  EXPECT_FALSE(ServerLoaded());
  EXPECT_EQ(ServerLibraryCount(), 0u);

  // A new load is a fresh library.
  ASSERT_EQ(OleInitialize(nullptr), S_OK);
  ASSERT_EQ(Create(IID_ITestCounter, &first), S_OK);
  EXPECT_EQ(Count(first), 0);
  first->Release();
}

TEST_F(ComLibraryTest, AHeldClassObjectOrAServerLockKeepsTheLibrary) {
  Register(server_);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());

  ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ServerLoaded());
}

TEST_F(ComLibraryTest, ADamagedRegistrationIsRepairedWhenTheLibraryLoads) {
  Register(server_);
  SetClassesDefault(hive(), kClassKey + "\\ProgID", Text("Wrong.ProgId"));
  ASSERT_EQ(hive().DeleteTree(MachinePathFromRoot(RootKey::kClassesRoot, kTestProgId)),
            HiveStatus::kOk);
  // Stored without its NUL, the path is still read.
  HiveValue no_nul = Text(server_);
  no_nul.data.pop_back();
  SetClassesDefault(hive(), kServerKey, no_nul);

  ITestCounter* counter = nullptr;
  ASSERT_EQ(Create(IID_ITestCounter, &counter), S_OK);
  EXPECT_EQ(ClassesDefault(hive(), kClassKey + "\\ProgID"), Text(kTestProgId));
  EXPECT_EQ(ClassesDefault(hive(), kTestProgId), Text(kTestDescription));
  EXPECT_EQ(ClassesDefault(hive(), std::string(kTestProgId) + "\\CLSID"), Text(kTestClassText));
  EXPECT_EQ(ClassesDefault(hive(), kServerKey), Text(server_));
  counter->Release();
}

TEST_F(ComLibraryTest, ARegistrationThatCannotBeRepairedRefusesTheLoad) {
  Register(server_);
  SetClassesDefault(hive(), kClassKey, Text("Damaged"));
  hive().SetSaveFaultHook([] { return SaveFault::kWrite; });
  ITestCounter* counter = nullptr;
  EXPECT_EQ(Create(IID_ITestCounter, &counter), HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(counter, nullptr);
  EXPECT_FALSE(ServerLoaded());
  const std::vector<win32::MessageBoxRequest> shown = boxes_.Shown();
  ASSERT_EQ(shown.size(), 1u);
  const win32::MessageBoxRequest& box = shown[0];
  EXPECT_EQ(box.owner, nullptr);
  EXPECT_EQ(box.caption, "EXCEPTION");
  EXPECT_EQ(box.type, MB_TASKMODAL);
  EXPECT_EQ(box.text, "Registry failure on key: " + kClassKey + ", ErrorCode = 3F8\n");

  hive().SetSaveFaultHook({});
  ASSERT_EQ(Create(IID_ITestCounter, &counter), S_OK);
  EXPECT_EQ(ClassesDefault(hive(), kClassKey), Text(kTestDescription));
  counter->Release();
}

// Class entries that are damaged or lead nowhere: each is a clear result, nothing crashes and
// nothing stays loaded. The class here is not the server's own, so loading the server does not
// repair it.
TEST_F(ComLibraryTest, DamagedClassEntriesFailClearly) {
  const CLSID other = GuidFromString("{5A0E2C4F-8B7D-4E3F-9C21-6D4B8A0F1E72}").value();
  const std::string other_key = "CLSID\\" + GuidToString(other);
  win32::testing::TestMachine::WriteFile(machine_.DriveC() / "Text.dll", "not a library\n");
  HiveValue binary = Text(server_);
  binary.type = kRegBinary;
  HiveValue threading = Text("Apartment");

  struct Case {
    const char* what;
    std::optional<HiveValue> server;  // InprocServer32's default value; nothing: no such key
    HRESULT result;
  };
  const Case cases[] = {
      {"no InprocServer32 key", std::nullopt, REGDB_E_CLASSNOTREG},
      {"an empty path", Text(""), REGDB_E_CLASSNOTREG},
      {"a number", HiveValue::Dword(1), REGDB_E_READREGDB},
      {"binary data", binary, REGDB_E_READREGDB},
      {"a path longer than a path can be", Text("C:\\" + std::string(300, 'a')), REGDB_E_READREGDB},
      {"a long path to nothing", Text("C:\\" + std::string(250, 'a') + ".dll"),
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"a missing file", Text("C:\\Program Files\\Gone\\TestServer.dll"),
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"a file that is no library", Text("C:\\Text.dll"), HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
      {"a name no file can have", Text("C:\\a|b.dll"), HRESULT_FROM_WIN32(ERROR_INVALID_NAME)},
      {"a library that is no server",
       Text(win32::TheMachine().WindowsPath(ZELTO_PLAIN_LIBRARY).value()), CO_E_ERRORINDLL},
      {"a server of another class", Text(server_), CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hive().DeleteTree(MachinePathFromRoot(RootKey::kClassesRoot, other_key));
    SetClassesDefault(hive(), other_key, Text("Other"));
    if (c.server) SetClassesDefault(hive(), other_key + "\\InprocServer32", *c.server);
    auto* out = reinterpret_cast<IUnknown*>(static_cast<LONG_PTR>(0x1));
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&out)),
              c.result);
    EXPECT_EQ(out, nullptr);
    CoFreeUnusedLibraries();
    EXPECT_EQ(win32::LoadedModuleCount(), 0u);
  }
  // A default value missing under a key that has others.
  hive().DeleteTree(MachinePathFromRoot(RootKey::kClassesRoot, other_key));
  const std::string server_path =
      MachinePathFromRoot(RootKey::kClassesRoot, other_key) + "\\InprocServer32";
  hive().CreateKey(server_path);
  hive().SetValue(server_path, "ThreadingModel", threading.type, threading.data);
  IUnknown* out = nullptr;
  EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&out)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ComLibraryTest, AServerOnDriveCIsRegisteredByItsDrivePath) {
  const fs::path copy = machine_.DriveC() / "Program Files" / "Zelto Test" / kTestServerName;
  fs::create_directories(copy.parent_path());
  fs::copy_file(TestServerHostPath(), copy);
  const std::string path = std::string("C:\\Program Files\\Zelto Test\\") + kTestServerName;
  Register(path);
  EXPECT_EQ(ClassesDefault(hive(), kServerKey), Text(path));
  ITestEcho* echo = nullptr;
  ASSERT_EQ(Create(IID_ITestEcho, &echo), S_OK);
  char loaded[MAX_PATH] = {};
  EXPECT_EQ(echo->GetLibraryPath(loaded, sizeof loaded), S_OK);
  EXPECT_EQ(std::string(loaded), path);
  echo->Release();
}

// A server built into the process as a system library: found by its bare name, served, and
// missing once marked absent.
class TPlain final : public TUnknown {};

IUnknown* CreatePlain(IUnknown* outer) {
  auto* plain = new TPlain;
  plain->SetOuter(outer);
  plain->ThisRef().AddRef();
  return &plain->Inner();
}

TClassFactory& PlainFactory() {
  static TClassFactory factory(CreatePlain);
  return factory;
}

constexpr CLSID kPlainClass = {
    0x5A0E2C50, 0x8B7D, 0x4E3F, {0x9C, 0x21, 0x6D, 0x4B, 0x8A, 0x0F, 0x1E, 0x72}};

HRESULT PlainGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  *out = nullptr;
  if (!IsEqualCLSID(clsid, kPlainClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return PlainFactory().QueryInterface(iid, out);
}

HRESULT PlainCanUnloadNow() {
  return PlainFactory().CanUnload() ? S_OK : S_FALSE;
}

TEST_F(ComLibraryTest, ServesAClassFromASystemLibrary) {
  // Registered once per process, so that a repeated run finds them there.
  static const bool registered =
      win32::RegisterSystemLibrary("zeltoplain.dll",
                                   {{"DllGetClassObject", win32::AsFarProc(PlainGetClassObject)},
                                    {"DllCanUnloadNow", win32::AsFarProc(PlainCanUnloadNow)}}) &&
      win32::RegisterSystemLibrary("zeltobare.dll", {});
  ASSERT_TRUE(registered);
  const std::string plain_key = "CLSID\\" + GuidToString(kPlainClass);
  SetClassesDefault(hive(), plain_key + "\\InprocServer32", Text("zeltoplain.dll"));

  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kPlainClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  EXPECT_NE(GetModuleHandleA("zeltoplain.dll"), nullptr);
  object->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleA("zeltoplain.dll"), nullptr);

  {
    win32::ScopedAbsentSystemLibrary absent("zeltoplain.dll");
    EXPECT_EQ(CoCreateInstance(kPlainClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(object, nullptr);
  }
  // A system library without the export is no server.
  SetClassesDefault(hive(), plain_key + "\\InprocServer32", Text("zeltobare"));
  EXPECT_EQ(CoCreateInstance(kPlainClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            CO_E_ERRORINDLL);
  EXPECT_EQ(GetModuleHandleA("zeltobare.dll"), nullptr);
}

}  // namespace
}  // namespace platform::com::testing
