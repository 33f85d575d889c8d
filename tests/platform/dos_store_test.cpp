// Stores of the program's own file and of the user's settings file: copies left by stores that
// died, the longest file names, and a file-size limit or a kill in the middle of a store.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "dos_fixture.h"

namespace dostest {
namespace {

class DosStore : public DosTree {
 protected:
  std::string exeName = "torvek";

  void SetUp() override {
    DosTree::SetUp();
    StartWith(exeName);
  }
  void StartWith(const std::string& name) {
    exeName = name;
    MakeFile("bin/" + name, Old());
    fs::permissions(Host("bin/" + name), fs::perms(0755));
    cfg_.args = {Host("bin/" + name).string()};
    cfg_.env = {{"XDG_CONFIG_HOME", Host("config").string()}};
    Boot();
  }
  static std::string Old() { return std::string(20000, 'o'); }
  static std::vector<uint8_t> New() { return std::vector<uint8_t>(30000, 'n'); }
  void KillAStore();  // a child process dies in the middle of a store
  std::set<std::string> Names(const std::string& rel) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Host(rel))) names.insert(e.path().filename());
    return names;
  }
};

// The program's file read from its end only: its last bytes, all of it when it is shorter, and
// the open fault planned on its name, as for the whole read.
TEST_F(DosStore, TheProgramsTailAlone) {
  MakeFile("bin/torvek", std::string(20000, 'o') + "the end");
  Boot();
  struct Case {
    uint32_t n;
    std::string want;
  } cases[] = {{7, "the end"},
               {9, "oothe end"},
               {0, ""},
               {20007, std::string(20000, 'o') + "the end"},
               {50000, std::string(20000, 'o') + "the end"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> tail;
    ASSERT_EQ(dos::ReadProgramTail(c.n, tail), dos::kOk) << c.n;
    EXPECT_EQ(std::string(tail.begin(), tail.end()), c.want) << c.n;
  }
  dos::FaultPlan plan;
  plan.failOpen = "C:\\BIN\\TORVEK";
  plan.openError = dos::kReadFault;
  dos::PlanFaults(plan);
  std::vector<uint8_t> tail{1};
  EXPECT_EQ(dos::ReadProgramTail(7, tail), dos::kReadFault);
  EXPECT_TRUE(tail.empty());
}

TEST_F(DosStore, RemovesCopiesThatDeadStoresLeftAndNothingElse) {
  const std::string dead = ".torvek.Ab12Cd";  // no store holds it
  const std::string live = ".torvek.Xy98Zz";  // a store of another run, still writing
  const std::vector<std::string> others = {".torvek.Ab12C", ".torvek.Ab12Cd.x", ".other.Ab12Cd",
                                           ".torvek.Ab-2Cd", "torvek.Ab12Cd"};
  for (const std::string& n : others) MakeFile("bin/" + n);
  MakeFile("bin/" + dead, "half a copy");
  MakeFile("bin/" + live, "a copy being written");
  MakeFile("elsewhere", "not ours");
  fs::create_symlink(Host("elsewhere"), Host("bin/.torvek.Sy1234"));
  int held = open(Host("bin/" + live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  ASSERT_EQ(dos::StoreProgramFile(New(), 0x0940, 0x1CE2), dos::kOk);
  close(held);
  EXPECT_EQ(Slurp("bin/torvek"), std::string(30000, 'n'));
  std::set<std::string> want(others.begin(), others.end());
  want.insert({"torvek", live, ".torvek.Sy1234"});
  EXPECT_EQ(Names("bin"), want);
  EXPECT_EQ(Slurp("elsewhere"), "not ours");
}

TEST_F(DosStore, AProgramWithTheLongestNameStores) {
  const std::string longName(255, 'x');
  StartWith(longName);
  const std::string prefix = "." + std::string(247, 'x') + ".";  // a copy's name is 255 long
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed copy" : "named copy");
    dos::FaultPlan plan;
    plan.refuseUnnamed = !unnamed;
    dos::PlanFaults(plan);
    MakeFile("bin/" + prefix + "Ab12Cd", "left by a dead store");
    std::vector<uint8_t> bytes = New();
    bytes.push_back(unnamed ? 'u' : 'm');
    ASSERT_EQ(dos::StoreProgramFile(bytes, 0x0940, 0x1CE2), dos::kOk);
    EXPECT_EQ(Slurp("bin/" + longName), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(Names("bin"), (std::set<std::string>{"torvek", longName}));
  }
}

// With SIGXFSZ ignored, a file-size limit fails the write (EFBIG), which is a short write; the
// old files stay whole and no copy is left.
TEST_F(DosStore, AFileSizeLimitFailsTheStoreCleanly) {
  ASSERT_EQ(dos::StoreUserSettings(std::vector<uint8_t>(391, 'a')), dos::kOk);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ign {
  }, prev{};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ign, &prev), 0);
  struct rlimit small = old;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int program = dos::StoreProgramFile(New(), 0x0940, 0x1CE2);
  int own = dos::StoreUserSettings(std::vector<uint8_t>(391, 'b'));
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &prev, nullptr);

  EXPECT_EQ(program, dos::kDiskWrite);
  EXPECT_EQ(own, dos::kDiskWrite);
  EXPECT_EQ(Slurp("bin/torvek"), Old());
  EXPECT_EQ(Names("bin"), std::set<std::string>{"torvek"});
  EXPECT_EQ(Slurp("config/torvek/savedirs"), std::string(391, 'a'));
  EXPECT_EQ(Names("config/torvek"), std::set<std::string>{"savedirs"});
}

// A store killed in the middle of its write (here by the file-size signal) leaves nothing; on a
// file system without unnamed files it leaves its hidden copy, which the next store removes.
TEST_F(DosStore, AStoreKilledWhileWritingLeavesNoCopyOrOneTheNextStoreRemoves) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed copy" : "named copy");
    dos::FaultPlan plan;
    plan.refuseUnnamed = !unnamed;
    dos::PlanFaults(plan);
    KillAStore();
    EXPECT_EQ(Slurp("bin/torvek"), Old());
    std::set<std::string> names = Names("bin");
    ASSERT_EQ(names.size(), unnamed ? 1u : 2u);
    if (!unnamed) {
      const std::string left = *names.begin();  // "." sorts first
      EXPECT_EQ(left.substr(0, 8), ".torvek.");
      EXPECT_EQ(left.size(), 14u);
      ASSERT_EQ(dos::StoreProgramFile(New(), 0x0940, 0x1CE2), dos::kOk);
      EXPECT_EQ(Names("bin"), std::set<std::string>{"torvek"});
      EXPECT_EQ(Slurp("bin/torvek"), std::string(30000, 'n'));
    }
  }
}

void DosStore::KillAStore() {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit small {};
    getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    dos::StoreProgramFile(New(), 0x0940, 0x1CE2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
}

}  // namespace
}  // namespace dostest
