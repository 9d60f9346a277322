#include "net/source_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace q7341d {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class SourceStateTest : public ::testing::Test {
 protected:
  SourceStateTest() {
    m_folder = std::filesystem::path(::testing::TempDir()) /
               ("q7341-state-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_folder);
  }
  ~SourceStateTest() override { std::filesystem::remove_all(m_folder); }

  // This program on this machine, as copy-running process `process`.
  SourceOrigin Origin(const std::string& folder, const std::string& process = "100 5") const {
    return {"machine-1", "/opt/q7341/q7341-demo", "DESK-7", folder, process};
  }
  std::string Folder() const { return m_folder.string(); }
  std::unique_ptr<SourceState> Claim(const SourceOrigin& origin) {
    return SourceState::Claim(origin, [this](std::string_view line) { lines.emplace_back(line); });
  }

  // A folder of its own for one case.
  std::string FolderFor(int n) const { return (m_folder / std::to_string(n)).string(); }

  std::vector<std::string> lines;
  std::filesystem::path m_folder;
};

TEST_F(SourceStateTest, EachRunningCopyClaimsASourceOfItsOwnAndTheNextRunTheSameOne) {
  auto first = Claim(Origin(Folder()));
  auto second = Claim(Origin(Folder()));
  EXPECT_EQ(first->Unkept(), "");
  EXPECT_EQ(second->Unkept(), "");
  EXPECT_NE(first->Identifier(), second->Identifier()) << "two copies at once: two sources";
  EXPECT_EQ(first->Name(), "q7341-demo on DESK-7");
  EXPECT_EQ(second->Name(), "q7341-demo #2 on DESK-7");

  const Cid cid = first->Identifier();
  first.reset();  // the first copy ends
  auto next = Claim(Origin(Folder()));
  EXPECT_EQ(next->Identifier(), cid) << "the next run takes the first copy's source";
  EXPECT_NE(Claim(Origin(Folder()))->Identifier(), second->Identifier())
      << "while the second copy runs";
  const SourceOrigin other{"machine-1", "/opt/other/tool", "DESK-7", Folder(), "100 5"};
  EXPECT_NE(Claim(other)->Identifier(), cid) << "another program: a source of its own";
  EXPECT_THAT(lines, IsEmpty());
}

// A run that follows a crash goes on past every number the dead run sent,
// never more than the reserve past its last: receivers take it at once.
TEST_F(SourceStateTest, NumbersGoOnPastTheDeadRunsAfterAKill) {
  for (const int sent : {1, 31, 32, 33, 40, 300}) {
    SCOPED_TRACE(std::to_string(sent) + " numbers sent");
    std::filesystem::remove_all(FolderFor(sent));
    int last = -1;
    {
      auto dead = Claim(Origin(FolderFor(sent)));
      for (int i = 0; i < sent; ++i) last = dead->NextSequence(SequenceOf::kSacn);
      EXPECT_EQ(last, (sent - 1) % 256) << "counted from 0 on a first run";
    }  // killed: nothing is written at the end
    const int first = Claim(Origin(FolderFor(sent)))->NextSequence(SequenceOf::kSacn);
    const int ahead = (first - last + 256) % 256;
    EXPECT_GE(ahead, 1) << "the next run began at " << first << " after " << last;
    EXPECT_LE(ahead, SourceState::kReserve)
        << "the next run began at " << first << " after " << last;
    std::filesystem::remove_all(FolderFor(sent));
  }
  EXPECT_THAT(lines, IsEmpty());
}

// Where no state can be kept, each running copy is still a source of its
// own (for this run), and says why it is not kept.
TEST_F(SourceStateTest, WithoutStateEachRunningCopyIsStillASourceOfItsOwn) {
  std::filesystem::create_directories(m_folder);
  const std::string file_in_the_way = (m_folder / "a-file").string();
  std::ofstream(file_in_the_way) << "not a folder";
  struct Case {
    const char* name;
    std::string folder;
    const char* unkept;
  };
  const Case cases[] = {
      {"no folder (HOME and XDG_STATE_HOME unset)", "", "no folder for it"},
      {"a file where the folder should be", file_in_the_way, "sequence-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto one = Claim(Origin(c.folder, "100 5"));
    auto two = Claim(Origin(c.folder, "101 9"));
    EXPECT_THAT(one->Unkept(), HasSubstr(c.unkept));
    EXPECT_THAT(two->Unkept(), HasSubstr(c.unkept));
    EXPECT_NE(one->Identifier(), two->Identifier()) << "two copies at once: two sources";
    EXPECT_EQ(Claim(Origin(c.folder, "100 5"))->Identifier(), one->Identifier())
        << "one process: one source";
    EXPECT_EQ(one->NextSequence(SequenceOf::kSacn), 0);
    EXPECT_EQ(one->NextSequence(SequenceOf::kSacn), 1);
  }
}

}  // namespace
}  // namespace q7341d
