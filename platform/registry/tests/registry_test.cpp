#include "platform/registry/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace platform {

// Readable test output for the library's enums.
void PrintTo(HiveStatus status, std::ostream* os) {
  switch (status) {
    case HiveStatus::kOk:
      *os << "kOk";
      return;
    case HiveStatus::kNotFound:
      *os << "kNotFound";
      return;
    case HiveStatus::kHasSubkeys:
      *os << "kHasSubkeys";
      return;
    case HiveStatus::kInvalidArgument:
      *os << "kInvalidArgument";
      return;
    case HiveStatus::kIoError:
      *os << "kIoError";
      return;
  }
  *os << static_cast<int>(status);
}

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A fresh directory for one test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("ZELTO_TEST_TMP");
    const fs::path parent = base != nullptr && *base != '\0' ? fs::path(base) : fs::path("/tmp");
    fs::create_directories(parent);
    std::string name = (parent / "registry-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<HiveValue> Query(Hive& hive, std::string_view key, std::string_view name) {
  HiveValue value;
  if (hive.QueryValue(key, name, value) != HiveStatus::kOk) return std::nullopt;
  return value;
}

HiveStatus SetDword(Hive& hive, std::string_view key, std::string_view name, std::uint32_t v) {
  const HiveValue value = HiveValue::Dword(v);
  return hive.SetValue(key, name, value.type, value.data);
}

std::vector<std::string> Subkeys(Hive& hive, std::string_view key) {
  std::vector<std::string> names;
  EXPECT_EQ(hive.EnumerateSubkeys(key, names), HiveStatus::kOk) << key;
  return names;
}

// Most behaviour must be the same in memory and in a file; Reloaded() is the same in-memory hive,
// or a fresh hive object that reads the file anew.
enum class Backend { kMemory, kFile };
void PrintTo(Backend backend, std::ostream* os) {
  *os << (backend == Backend::kMemory ? "memory" : "file");
}

class HiveTest : public ::testing::TestWithParam<Backend> {
 protected:
  HiveTest()
      : hive_(GetParam() == Backend::kMemory ? std::make_unique<Hive>()
                                             : std::make_unique<Hive>(file())) {}
  fs::path file() const { return dir_.path() / "hive"; }
  Hive& hive() { return *hive_; }
  Hive& Reloaded() {
    if (GetParam() == Backend::kMemory) return *hive_;
    reloaded_ = std::make_unique<Hive>(file());
    return *reloaded_;
  }

  TempDir dir_;
  std::unique_ptr<Hive> hive_;
  std::unique_ptr<Hive> reloaded_;
};

INSTANTIATE_TEST_SUITE_P(Backends, HiveTest, ::testing::Values(Backend::kMemory, Backend::kFile),
                         [](const auto& backend) {
                           return backend.param == Backend::kMemory ? "Memory" : "File";
                         });

// Boundaries: each type the system stores, a type number it does not know (kept as given), no
// data at all, a string with its NUL and one sent without, bytes that are not text (NUL, 0xFF),
// the key's unnamed default value, and a value name with a backslash (legal in a value name).
TEST_P(HiveTest, EveryValueComesBackAsStored) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  const Case cases[] = {
      {"LPT", kRegDword, {0x78, 0x56, 0x34, 0x12}},
      {"Description", kRegSz, Bytes(std::string_view("Zelto Kelvadro\0", 15))},
      {"NoNul", kRegSz, Bytes("abc")},
      {"Blob", kRegBinary, {0x00, 0xFF, 0x00, 0x7F, 0x80}},
      {"Odd", 0x1234, {1, 2, 3}},
      {"EmptyBinary", kRegBinary, {}},
      {"EmptyOdd", 0xFFFFFFFF, {}},
      {"", kRegSz, Bytes(std::string_view("default\0", 8))},
      {"a\\b", kRegDword, {0, 0, 0, 0}},
  };
  constexpr std::string_view kKey = "SOFTWARE\\Brackwen fenwork\\Zelto\\Kelvadro";
  ASSERT_EQ(hive().CreateKey(kKey), HiveStatus::kOk);
  for (const Case& c : cases) {
    ASSERT_EQ(hive().SetValue(kKey, c.name, c.type, c.data), HiveStatus::kOk) << c.name;
  }
  Hive& reloaded = Reloaded();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Query(hive(), kKey, c.name), (HiveValue{c.type, c.data}));
    EXPECT_EQ(Query(reloaded, kKey, c.name), (HiveValue{c.type, c.data}));
  }
  std::vector<NamedHiveValue> all;
  ASSERT_EQ(reloaded.EnumerateValues(kKey, all), HiveStatus::kOk);
  EXPECT_EQ(all.size(), std::size(cases));
}

TEST(HiveValueTest, DwordsAreFourLittleEndianBytesOfTheirType) {
  EXPECT_EQ(HiveValue::Dword(0x12345678), (HiveValue{kRegDword, {0x78, 0x56, 0x34, 0x12}}));
  EXPECT_EQ(HiveValue::Dword(0xFFFFFFF0).AsDword(), 0xFFFFFFF0u);
  // Only a REG_DWORD of exactly four bytes is read as a number.
  EXPECT_EQ((HiveValue{kRegDword, {1, 2, 3}}).AsDword(), std::nullopt);
  EXPECT_EQ((HiveValue{kRegDword, {1, 2, 3, 4, 5}}).AsDword(), std::nullopt);
  EXPECT_EQ((HiveValue{kRegBinary, {1, 0, 0, 0}}).AsDword(), std::nullopt);
  EXPECT_EQ((HiveValue{kRegSz, Bytes("123")}).AsDword(), std::nullopt);
}

TEST_P(HiveTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  bool created = false;
  ASSERT_EQ(hive().CreateKey("SOFTWARE\\Brackwen fenwork\\Zelto", &created), HiveStatus::kOk);
  EXPECT_TRUE(created);
  ASSERT_EQ(hive().CreateKey("software\\BRACKWEN FENWORK\\zelto\\Kelvadro", &created),
            HiveStatus::kOk);
  EXPECT_TRUE(created);  // only the last key was new
  ASSERT_EQ(hive().CreateKey("Software\\brackwen Fenwork", &created), HiveStatus::kOk);
  EXPECT_FALSE(created);

  constexpr std::string_view kKey = "SOFTWARE\\Brackwen fenwork\\Zelto\\Kelvadro";
  ASSERT_EQ(SetDword(hive(), kKey, "Bass", 1), HiveStatus::kOk);
  ASSERT_EQ(SetDword(hive(), "sOfTwArE\\brackwen fenwork\\ZELTO\\kelvadro", "BASS", 2),
            HiveStatus::kOk);
  // Folding is ASCII only: Latin-1 capital and small A-umlaut are two names.
  ASSERT_EQ(hive().CreateKey("SOFTWARE\\\xC4"), HiveStatus::kOk);
  ASSERT_EQ(hive().CreateKey("SOFTWARE\\\xE4", &created), HiveStatus::kOk);
  EXPECT_TRUE(created);

  Hive& reloaded = Reloaded();
  EXPECT_EQ(reloaded.OpenKey("SOFTWARE\\BRACKWEN FENWORK\\ZELTO\\KELVADRO"), HiveStatus::kOk);
  EXPECT_THAT(Subkeys(reloaded, ""), ElementsAre("SOFTWARE"));
  EXPECT_THAT(Subkeys(reloaded, "software"), ElementsAre("Brackwen fenwork", "\xC4", "\xE4"));
  EXPECT_THAT(Subkeys(reloaded, "software\\brackwen fenwork\\zelto"), ElementsAre("Kelvadro"));
  std::vector<NamedHiveValue> values;
  ASSERT_EQ(reloaded.EnumerateValues(kKey, values), HiveStatus::kOk);
  EXPECT_THAT(values, ElementsAre(NamedHiveValue{"Bass", HiveValue::Dword(2)}));
  EXPECT_EQ(Query(reloaded, kKey, "bAsS"), HiveValue::Dword(2));
}

// Boundaries: separators leading, trailing and doubled; root words in any case; the bare roots;
// prefixes that only look like a root (\Registry\MachineX, HKEY_LOCAL_MACHINEX); other roots.
TEST(HivePathTest, BothViewsMapToMachinePaths) {
  struct Case {
    const char* input;
    std::optional<std::string> kernel;  // MachinePathFromKernel(input)
    std::optional<std::string> user;    // MachinePathFromUser(input)
  };
  const Case cases[] = {
      {"\\Registry\\Machine\\SOFTWARE\\Brackwen fenwork", "SOFTWARE\\Brackwen fenwork",
       std::nullopt},
      {"\\REGISTRY\\machine\\System\\\\CurrentControlSet\\", "System\\CurrentControlSet",
       std::nullopt},
      {"\\\\Registry\\\\Machine\\\\", "", std::nullopt},
      {"\\Registry\\Machine", "", std::nullopt},
      {"\\Registry\\MachineX\\A", std::nullopt, std::nullopt},
      {"\\Registry\\User\\A", std::nullopt, std::nullopt},
      {"\\Registry", std::nullopt, std::nullopt},
      {"\\Device\\Registry\\Machine", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\\\Brackwen fenwork\\", std::nullopt,
       "SOFTWARE\\Brackwen fenwork"},
      {"hkey_local_machine", std::nullopt, ""},
      {"HKEY_CLASSES_ROOT\\CLSID\\{0}\\InprocServer32", std::nullopt,
       "SOFTWARE\\Classes\\CLSID\\{0}\\InprocServer32"},
      {"\\HKEY_CLASSES_ROOT\\", std::nullopt, "SOFTWARE\\Classes"},
      {"HKEY_LOCAL_MACHINEX\\A", std::nullopt, std::nullopt},
      {"HKEY_CURRENT_USER\\Software", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(MachinePathFromKernel(c.input), c.kernel);
    EXPECT_EQ(MachinePathFromUser(c.input), c.user);
  }

  EXPECT_EQ(NormaliseKeyPath("\\\\A\\\\B\\C\\\\"), "A\\B\\C");
  EXPECT_EQ(NormaliseKeyPath("\\\\\\"), "");
  EXPECT_EQ(MachinePathFromRoot(RootKey::kLocalMachine, "\\SOFTWARE\\"), "SOFTWARE");
  EXPECT_EQ(MachinePathFromRoot(RootKey::kLocalMachine, ""), "");
  EXPECT_EQ(MachinePathFromRoot(RootKey::kClassesRoot, "\\Zelto.Kelvadro\\CLSID"),
            "SOFTWARE\\Classes\\Zelto.Kelvadro\\CLSID");
  EXPECT_EQ(MachinePathFromRoot(RootKey::kClassesRoot, ""), "SOFTWARE\\Classes");
}

TEST_P(HiveTest, UserAndKernelViewsReachTheSameKeys) {
  const std::string user =
      *MachinePathFromUser("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brackwen fenwork\\Zelto\\Kelvadro");
  const std::string kernel = *MachinePathFromKernel(
      "\\Registry\\Machine\\software\\brackwen fenwork\\zelto\\kelvadro\\ParallelPort");
  ASSERT_EQ(hive().CreateKey(user + "\\ParallelPort"), HiveStatus::kOk);
  ASSERT_EQ(SetDword(hive(), user + "\\ParallelPort", "LPT", 2), HiveStatus::kOk);
  ASSERT_EQ(SetDword(hive(), kernel, "PortMode", 7), HiveStatus::kOk);

  const std::string classes = MachinePathFromRoot(RootKey::kClassesRoot, "CLSID\\{0}");
  ASSERT_EQ(hive().CreateKey(classes + "\\InprocServer32"), HiveStatus::kOk);

  Hive& reloaded = Reloaded();
  EXPECT_EQ(Query(reloaded, kernel, "LPT"), HiveValue::Dword(2));
  EXPECT_EQ(Query(reloaded, user + "\\ParallelPort", "PortMode"), HiveValue::Dword(7));
  EXPECT_THAT(Subkeys(reloaded, *MachinePathFromUser("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes")),
              ElementsAre("CLSID"));
  EXPECT_THAT(Subkeys(reloaded,
                      *MachinePathFromKernel("\\Registry\\Machine\\SOFTWARE\\Classes\\CLSID\\{0}")),
              ElementsAre("InprocServer32"));
}

TEST_P(HiveTest, DeletesRemoveExactlyWhatTheyName) {
  ASSERT_EQ(hive().CreateKey("A\\B\\C"), HiveStatus::kOk);
  ASSERT_EQ(hive().CreateKey("A\\D"), HiveStatus::kOk);
  ASSERT_EQ(SetDword(hive(), "A", "One", 1), HiveStatus::kOk);
  ASSERT_EQ(SetDword(hive(), "A", "Two", 2), HiveStatus::kOk);
  ASSERT_EQ(SetDword(hive(), "A\\B\\C", "Deep", 3), HiveStatus::kOk);

  // A value goes alone; a second delete finds nothing.
  EXPECT_EQ(hive().DeleteValue("a", "ONE"), HiveStatus::kOk);
  EXPECT_EQ(hive().DeleteValue("A", "One"), HiveStatus::kNotFound);
  EXPECT_EQ(hive().DeleteValue("Missing", "One"), HiveStatus::kNotFound);
  EXPECT_EQ(Query(hive(), "A", "Two"), HiveValue::Dword(2));

  // A key with subkeys is refused and left whole.
  EXPECT_EQ(hive().DeleteKey("A"), HiveStatus::kHasSubkeys);
  EXPECT_EQ(hive().DeleteKey("A\\B"), HiveStatus::kHasSubkeys);
  EXPECT_EQ(Query(hive(), "A\\B\\C", "Deep"), HiveValue::Dword(3));

  // A leaf goes with its values, its parent stays.
  EXPECT_EQ(hive().DeleteKey("a\\b\\c"), HiveStatus::kOk);
  EXPECT_EQ(hive().OpenKey("A\\B\\C"), HiveStatus::kNotFound);
  EXPECT_EQ(hive().OpenKey("A\\B"), HiveStatus::kOk);
  EXPECT_EQ(hive().DeleteKey("A\\B\\C"), HiveStatus::kNotFound);
  EXPECT_EQ(hive().DeleteKey("A\\X\\C"), HiveStatus::kNotFound);

  // The root is no key to delete or create.
  EXPECT_EQ(hive().DeleteKey("\\"), HiveStatus::kInvalidArgument);
  EXPECT_EQ(hive().DeleteTree(""), HiveStatus::kInvalidArgument);
  EXPECT_EQ(hive().CreateKey("\\\\"), HiveStatus::kInvalidArgument);

  ASSERT_EQ(hive().CreateKey("Other"), HiveStatus::kOk);
  EXPECT_EQ(hive().DeleteTree("a"), HiveStatus::kOk);
  EXPECT_EQ(hive().DeleteTree("A"), HiveStatus::kNotFound);
  EXPECT_EQ(hive().DeleteTree("A\\B"), HiveStatus::kNotFound);

  Hive& reloaded = Reloaded();
  EXPECT_EQ(reloaded.OpenKey("A"), HiveStatus::kNotFound);
  EXPECT_EQ(reloaded.OpenKey(""), HiveStatus::kOk);
  EXPECT_THAT(Subkeys(reloaded, ""), ElementsAre("Other"));
}

TEST_P(HiveTest, EnumerationListsDirectChildrenInNameOrder) {
  for (const char* key : {"K\\beta", "K\\Alpha", "K\\gamma\\inner", "K\\ALPHA\\x"}) {
    ASSERT_EQ(hive().CreateKey(key), HiveStatus::kOk) << key;
  }
  ASSERT_EQ(SetDword(hive(), "K", "zed", 1), HiveStatus::kOk);
  ASSERT_EQ(hive().SetValue("K", "Any", kRegSz, Bytes(std::string_view("x\0", 2))),
            HiveStatus::kOk);
  ASSERT_EQ(SetDword(hive(), "K", "", 0), HiveStatus::kOk);

  Hive& reloaded = Reloaded();
  EXPECT_THAT(Subkeys(reloaded, "K"), ElementsAre("Alpha", "beta", "gamma"));
  EXPECT_THAT(Subkeys(reloaded, "k\\alpha"), ElementsAre("x"));
  std::vector<NamedHiveValue> values;
  ASSERT_EQ(reloaded.EnumerateValues("K", values), HiveStatus::kOk);
  EXPECT_THAT(values,
              ElementsAre(NamedHiveValue{"", HiveValue::Dword(0)},
                          NamedHiveValue{"Any", {kRegSz, Bytes(std::string_view("x\0", 2))}},
                          NamedHiveValue{"zed", HiveValue::Dword(1)}));

  // An empty key clears the list; a missing one leaves it untouched.
  std::vector<std::string> names = {"stale"};
  ASSERT_EQ(reloaded.EnumerateSubkeys("K\\beta", names), HiveStatus::kOk);
  EXPECT_THAT(names, IsEmpty());
  names = {"stale"};
  EXPECT_EQ(reloaded.EnumerateSubkeys("K\\missing", names), HiveStatus::kNotFound);
  EXPECT_THAT(names, ElementsAre("stale"));
  EXPECT_EQ(reloaded.EnumerateValues("K\\missing", values), HiveStatus::kNotFound);
  EXPECT_EQ(values.size(), 3u);
}

TEST_P(HiveTest, NamesAndDepthAreBoundedAsOnWindows) {
  const std::string longest_key(kMaxKeyNameLength, 'k');
  const std::string longest_value(kMaxValueNameLength, 'v');
  std::string deepest;
  for (std::size_t i = 0; i < kMaxKeyDepth; ++i) deepest += "\\d";

  EXPECT_EQ(hive().CreateKey(longest_key), HiveStatus::kOk);
  EXPECT_EQ(hive().CreateKey(longest_key + "k"), HiveStatus::kInvalidArgument);
  EXPECT_EQ(SetDword(hive(), longest_key, longest_value, 5), HiveStatus::kOk);
  EXPECT_EQ(SetDword(hive(), longest_key, longest_value + "v", 5), HiveStatus::kInvalidArgument);
  EXPECT_EQ(hive().CreateKey(deepest), HiveStatus::kOk);
  EXPECT_EQ(hive().CreateKey(deepest + "\\d"), HiveStatus::kInvalidArgument);
  EXPECT_EQ(hive().OpenKey(deepest + "\\d"), HiveStatus::kInvalidArgument);

  Hive& reloaded = Reloaded();
  EXPECT_EQ(Query(reloaded, longest_key, longest_value), HiveValue::Dword(5));
  EXPECT_EQ(reloaded.OpenKey(deepest), HiveStatus::kOk);
}

// Each failure mode of a save against each kind of change. The failed change must leave no
// trace: not in this hive, not in the file, not in a hive loaded afterwards.
TEST_P(HiveTest, AFailedSaveChangesNothing) {
  struct Change {
    const char* label;
    std::function<HiveStatus(Hive&)> apply;
    std::function<bool(Hive&)> applied;
  };
  const Change changes[] = {
      {"replace a value", [](Hive& h) { return SetDword(h, "K\\Sub", "V", 2); },
       [](Hive& h) { return Query(h, "K\\Sub", "V") == HiveValue::Dword(2); }},
      {"add a value", [](Hive& h) { return SetDword(h, "K", "New", 9); },
       [](Hive& h) { return Query(h, "K", "New") == HiveValue::Dword(9); }},
      {"create a key", [](Hive& h) { return h.CreateKey("K\\Sub\\New\\Deeper"); },
       [](Hive& h) { return h.OpenKey("K\\Sub\\New\\Deeper") == HiveStatus::kOk; }},
      {"delete a value", [](Hive& h) { return h.DeleteValue("K\\Sub", "V"); },
       [](Hive& h) { return !Query(h, "K\\Sub", "V") && h.OpenKey("K\\Sub") == HiveStatus::kOk; }},
      {"delete a leaf", [](Hive& h) { return h.DeleteKey("K\\Sub"); },
       [](Hive& h) { return h.OpenKey("K\\Sub") == HiveStatus::kNotFound; }},
      {"delete a tree", [](Hive& h) { return h.DeleteTree("K"); },
       [](Hive& h) { return h.OpenKey("K") == HiveStatus::kNotFound; }},
  };
  const auto expect_before = [](Hive& h) {
    EXPECT_EQ(Query(h, "K\\Sub", "V"), HiveValue::Dword(1));
    EXPECT_EQ(Query(h, "K", "New"), std::nullopt);
    EXPECT_THAT(Subkeys(h, "K\\Sub"), IsEmpty());
  };
  for (const SaveFault fault : {SaveFault::kWrite, SaveFault::kBeforeRename}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.label) +
                   (fault == SaveFault::kWrite ? ", write fails" : ", rename fails"));
      ASSERT_EQ(hive().CreateKey("K\\Sub"), HiveStatus::kOk);
      ASSERT_EQ(SetDword(hive(), "K\\Sub", "V", 1), HiveStatus::kOk);
      const auto file_before =
          GetParam() == Backend::kFile ? ReadFile(file()) : std::vector<std::uint8_t>{};
      int consulted = 0;
      hive().SetSaveFaultHook([&] {
        ++consulted;
        return fault;
      });
      EXPECT_EQ(change.apply(hive()), HiveStatus::kIoError);
      EXPECT_EQ(consulted, 1);
      // Reads and changes that change nothing do not save, so they cannot fail.
      EXPECT_EQ(hive().CreateKey("K\\Sub"), HiveStatus::kOk);
      EXPECT_EQ(SetDword(hive(), "K\\Sub", "V", 1), HiveStatus::kOk);
      EXPECT_EQ(consulted, 1);
      hive().SetSaveFaultHook({});

      expect_before(hive());
      if (GetParam() == Backend::kFile) {
        EXPECT_EQ(ReadFile(file()), file_before);
        EXPECT_FALSE(fs::exists(dir_.path() / "hive.new"));
        expect_before(Reloaded());
      }
      // Without the fault the same change goes through and lasts.
      EXPECT_EQ(change.apply(hive()), HiveStatus::kOk);
      EXPECT_TRUE(change.applied(hive()));
      EXPECT_TRUE(change.applied(Reloaded()));
      hive().DeleteTree("K");  // back to an empty hive for the next case (K may be gone)
    }
  }
}

// The format's fixture, written out by hand: a root with one key "K" holding the REG_DWORD
// "V" = 5. Pins the on-disk layout, so that a change to it is a deliberate new version.
const std::vector<std::uint8_t> kOneKeyBody = {
    0x00, 0x00, 0x00, 0x00,                          // root: no values
    0x01, 0x00, 0x00, 0x00,                          // one subkey
    0x01, 0x00, 'K',                                 // named "K"
    0x01, 0x00, 0x00, 0x00,                          // one value
    0x01, 0x00, 'V',                                 // named "V"
    0x04, 0x00, 0x00, 0x00,                          // REG_DWORD
    0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  // four bytes: 5
    0x00, 0x00, 0x00, 0x00,                          // no subkeys
};

std::uint32_t TestCrc32(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// Header with a correct checksum around `body`, so that the body's own checks are reached.
std::vector<std::uint8_t> HiveFile(const std::vector<std::uint8_t>& body,
                                   std::uint32_t version = 1) {
  std::vector<std::uint8_t> out = {'Z', 'L', 'T', 'O', 'H', 'I', 'V', 'E'};
  const auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(version, 4);
  put(TestCrc32(body), 4);
  put(7, 8);  // generation
  put(body.size(), 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(HiveFileTest, AHandWrittenFileLoads) {
  TempDir dir;
  WriteFile(dir.path() / "hive", HiveFile(kOneKeyBody));
  Hive hive(dir.path() / "hive");
  EXPECT_EQ(Query(hive, "k", "v"), HiveValue::Dword(5));
  // The next save continues the file's generation and writes the same layout.
  ASSERT_EQ(SetDword(hive, "K", "V", 5), HiveStatus::kOk);  // unchanged: nothing saved
  ASSERT_EQ(hive.CreateKey("K2"), HiveStatus::kOk);
  ASSERT_EQ(hive.DeleteKey("K2"), HiveStatus::kOk);
  auto expected = HiveFile(kOneKeyBody);
  expected[16] = 9;  // two saves after generation 7
  EXPECT_EQ(ReadFile(dir.path() / "hive"), expected);
}

// Damage of every kind the loader checks: cut short in the header or the body, an empty file,
// foreign bytes, a flipped bit, an unknown version, and bodies whose checksum is right but whose
// counts and lengths point past the data or whose names break the key rules.
TEST(HiveFileTest, ADamagedFileIsSetAsideReportedOnceAndTheHiveStartsEmpty) {
  const std::vector<std::uint8_t> good = HiveFile(kOneKeyBody);
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"cut in the body", {good.begin(), good.end() - 3}},
      {"cut in the header", {good.begin(), good.begin() + 20}},
      {"empty", {}},
      {"garbage", std::vector<std::uint8_t>(300, 0xA5)},
      {"unknown version", HiveFile(kOneKeyBody, 2)},
      {"value count past the data", HiveFile({0xFF, 0xFF, 0xFF, 0xFF})},
      {"data length past the data",
       HiveFile({1, 0, 0, 0, 1, 0, 'V', 4, 0, 0, 0, 0x10, 0, 0, 0, 'a', 'b'})},
      {"name length past the data", HiveFile({0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0x00, 'K'})},
      {"backslash in a key name",
       HiveFile({0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 'a', '\\', 'b', 0, 0, 0, 0, 0, 0, 0, 0})},
      {"empty key name", HiveFile({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"one key twice, in two cases",
       HiveFile({0, 0, 0,   0, 2, 0, 0, 0, 1, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0,  //
                 1, 0, 'A', 0, 0, 0, 0, 0, 0, 0, 0})},
      {"bytes after the root", HiveFile({0, 0, 0, 0, 0, 0, 0, 0, 0})},
  };
  cases.push_back({"one bit flipped", good});
  cases.back().bytes[40] ^= 0x01;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path file = dir.path() / "hive";
    WriteFile(file, c.bytes);

    ::testing::internal::CaptureStderr();
    Hive first(file);
    EXPECT_THAT(Subkeys(first, ""), IsEmpty());
    EXPECT_EQ(first.OpenKey("K"), HiveStatus::kNotFound);
    Hive second(file);
    EXPECT_THAT(Subkeys(second, ""), IsEmpty());
    const std::string report = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(report, ::testing::HasSubstr(file.string()));
    EXPECT_THAT(report, ::testing::HasSubstr("damaged"));
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;  // one report
    // Kept aside byte for byte, under a name the report gives.
    const std::vector<std::string> files = FilesIn(dir.path());
    ASSERT_EQ(files.size(), 2u);  // the lock file and the damaged copy
    EXPECT_EQ(files[0], "hive.damaged-" + files[0].substr(13));
    EXPECT_EQ(files[1], "hive.lock");
    EXPECT_THAT(report, ::testing::HasSubstr(files[0]));
    EXPECT_EQ(ReadFile(dir.path() / files[0]), c.bytes);

    // The empty hive is a working one.
    ASSERT_EQ(first.CreateKey("Fresh"), HiveStatus::kOk);
    EXPECT_THAT(Subkeys(second, ""), ElementsAre("Fresh"));
  }
}

// No lock can be taken without the machine directory: every call says so rather than answer
// from an empty hive that would be lost.
TEST(HiveFileTest, WithoutItsDirectoryEveryCallFails) {
  TempDir dir;
  Hive hive(dir.path() / "missing" / "hive");
  std::vector<std::string> names = {"kept"};
  EXPECT_EQ(hive.OpenKey(""), HiveStatus::kIoError);
  EXPECT_EQ(hive.EnumerateSubkeys("", names), HiveStatus::kIoError);
  EXPECT_THAT(names, ElementsAre("kept"));
  EXPECT_EQ(hive.CreateKey("K"), HiveStatus::kIoError);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(HiveFileTest, HivesTakingTurnsOnOneFileLoseNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "hive";
  Hive a(file);
  Hive b(file);
  ASSERT_EQ(a.CreateKey("Shared"), HiveStatus::kOk);
  // Every write is the same size, so only the generation tells the versions apart when the
  // file system reuses inodes and timestamps are coarse.
  ASSERT_EQ(SetDword(a, "Shared", "A1", 1), HiveStatus::kOk);
  ASSERT_EQ(SetDword(b, "Shared", "B1", 2), HiveStatus::kOk);
  ASSERT_EQ(SetDword(a, "Shared", "A2", 3), HiveStatus::kOk);
  EXPECT_EQ(Query(b, "Shared", "A2"), HiveValue::Dword(3));
  ASSERT_EQ(b.DeleteValue("Shared", "A1"), HiveStatus::kOk);
  EXPECT_EQ(Query(a, "Shared", "A1"), std::nullopt);

  Hive fresh(file);
  std::vector<NamedHiveValue> values;
  ASSERT_EQ(fresh.EnumerateValues("Shared", values), HiveStatus::kOk);
  EXPECT_THAT(values, ElementsAre(NamedHiveValue{"A2", HiveValue::Dword(3)},
                                  NamedHiveValue{"B1", HiveValue::Dword(2)}));
}

// Threads of one process, two sharing a hive object and two with their own, each adding its own
// values to one key: the mutex and the file lock between them must keep every write.
TEST(HiveFileTest, ThreadsWritingAtOnceLoseNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "hive";
  Hive shared(file);
  Hive own1(file);
  Hive own2(file);
  ASSERT_EQ(shared.CreateKey("Shared"), HiveStatus::kOk);
  constexpr int kWrites = 15;
  std::vector<std::thread> threads;
  Hive* hives[] = {&shared, &shared, &own1, &own2};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_EQ(SetDword(*hives[t], "Shared", name, static_cast<std::uint32_t>(i)),
                  HiveStatus::kOk);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Hive fresh(file);
  std::vector<NamedHiveValue> values;
  ASSERT_EQ(fresh.EnumerateValues("Shared", values), HiveStatus::kOk);
  EXPECT_EQ(values.size(), 4u * kWrites);
}

TEST(HiveFileTest, ProcessesWritingAtOnceLoseNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "hive";
  constexpr int kProcesses = 4;
  constexpr int kWrites = 20;
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Hive hive(file);
      int failures = hive.CreateKey("Shared") == HiveStatus::kOk ? 0 : 1;
      for (int i = 0; i < kWrites; ++i) {
        const std::string name = "p" + std::to_string(p) + "-" + std::to_string(i);
        if (SetDword(hive, "Shared", name, static_cast<std::uint32_t>(i)) != HiveStatus::kOk) {
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  Hive fresh(file);
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string name = "p" + std::to_string(p) + "-" + std::to_string(i);
      EXPECT_EQ(Query(fresh, "Shared", name), HiveValue::Dword(static_cast<std::uint32_t>(i)))
          << name;
    }
  }
}

TEST(TheHiveTest, ScopedHivesNestAndRestore) {
  Hive* process_hive = &TheHive();
  {
    ScopedHive outer;
    EXPECT_EQ(&TheHive(), &outer.hive());
    ASSERT_EQ(TheHive().CreateKey("Outer"), HiveStatus::kOk);
    {
      TempDir dir;
      ScopedHive inner(dir.path() / "hive");
      EXPECT_FALSE(TheHive().InMemory());
      EXPECT_EQ(TheHive().OpenKey("Outer"), HiveStatus::kNotFound);
    }
    EXPECT_EQ(TheHive().OpenKey("Outer"), HiveStatus::kOk);
  }
  EXPECT_EQ(&TheHive(), process_hive);
  EXPECT_EQ(TheHive().OpenKey("Outer"), HiveStatus::kNotFound);
}

}  // namespace
}  // namespace platform
