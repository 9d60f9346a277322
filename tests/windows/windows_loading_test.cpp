// Where Windows looks for the driver: the program's own folder and the
// system's, never the current folder, which may hold a planted DLL.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "build_paths.h"
#include "driver/driver_link.h"
#include "printers.h"
#include "recorded_calls.h"
#include "test_drivers.h"

namespace q7341 {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

using testing::ProgramFolder;

TEST(WindowsLoading, TheDriverIsFoundInTheProgramsFolder) {
  DriverLink link("q7341d.dll");
  std::vector<DriverFailure> failures;
  link.SetFailureHandler([&](const DriverFailure& f) { failures.push_back(f); });
  link.StartDevice();
  link.SetData(1, 255);
  link.StopDevice();
  EXPECT_THAT(failures, IsEmpty());
  EXPECT_NE(GetModuleHandleW(L"q7341d.dll"), nullptr);
}

TEST(WindowsLoading, ADllPlantedInTheCurrentFolderIsNeverLoaded) {
  // A working driver DLL, copied under a name that only the current folder
  // has: a search that looked there would load it.
  const std::filesystem::path planted_folder =
      std::filesystem::temp_directory_path() / "q7341-planted";
  std::filesystem::create_directories(planted_folder);
  const std::string planted = testing::DriverFile("q7341d_planted");
  std::filesystem::copy_file(ProgramFolder() / testing::DriverFile("q7341d_recording"),
                             planted_folder / planted,
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_FALSE(std::filesystem::exists(ProgramFolder() / planted));
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(planted_folder);

  DriverLink link(planted);
  std::vector<DriverFailure> failures;
  link.SetFailureHandler([&](const DriverFailure& f) { failures.push_back(f); });
  link.StartDevice();
  link.SetData(1, 255);
  const bool loaded = GetModuleHandleA(planted.c_str()) != nullptr;
  std::filesystem::current_path(previous);
  std::error_code kept;  // a DLL that was loaded cannot be removed
  std::filesystem::remove_all(planted_folder, kept);

  EXPECT_FALSE(loaded) << "the planted DLL was loaded from the current folder";
  ASSERT_THAT(failures, SizeIs(1));
  EXPECT_TRUE(failures[0].library_missing);
}

#if defined(_WIN64)
TEST(WindowsLoading, ADriverForTheOtherArchitectureSaysWhichPanelToUse) {
  DriverLink link("q7341d_x86.dll");
  std::vector<DriverFailure> failures;
  link.SetFailureHandler([&](const DriverFailure& f) { failures.push_back(f); });
  link.StartDevice();
  ASSERT_THAT(failures, SizeIs(1));
  EXPECT_EQ(failures[0].reason,
            (ProgramFolder() / "q7341d_x86.dll").string() +
                " is a 32-bit library; this panel is 64-bit: use the x86 panel");
}

// The x86 test driver installed as `name` in `folder`, where the panel
// loads it from: the one failure that loading it gives.
DriverFailure FailureOfAnX86DriverIn(const std::filesystem::path& folder, const char* name) {
  const std::filesystem::path installed = folder / name;
  std::filesystem::copy_file(ProgramFolder() / "q7341d_x86.dll", installed,
                             std::filesystem::copy_options::overwrite_existing);
  DriverLink link(name);
  std::vector<DriverFailure> failures;
  link.SetFailureHandler([&](const DriverFailure& f) { failures.push_back(f); });
  link.StartDevice();
  std::error_code kept;
  std::filesystem::remove(installed, kept);
  EXPECT_THAT(failures, SizeIs(1));
  return failures.empty() ? DriverFailure{} : failures[0];
}

TEST(WindowsLoading, ADriverForTheOtherArchitectureInTheSystemFolderSaysWhichPanelToUse) {
  // The search passes over it there, and would say "not found".
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_EQ(FailureOfAnX86DriverIn(system, "q7341d_x86_system.dll").reason,
            (std::filesystem::path(system) / "q7341d_x86_system.dll").string() +
                " is a 32-bit library; this panel is 64-bit: use the x86 panel");
}

// Where 32-bit drivers are installed on 64-bit Windows: no search of the
// 64-bit panel's looks there, but it says which panel would find it.
TEST(WindowsLoading, ADriverWhere32BitLibrariesGoSaysWhichPanelToUse) {
  wchar_t wow64[MAX_PATH];
  ASSERT_GT(GetSystemWow64DirectoryW(wow64, MAX_PATH), 0u) << "no SysWOW64 here";
  EXPECT_EQ(FailureOfAnX86DriverIn(wow64, "q7341d_x86_wow.dll").reason,
            "q7341d_x86_wow.dll is in " + std::filesystem::path(wow64).string() +
                ", where 32-bit libraries go; this panel is 64-bit: use the x86 panel");
}
#endif

TEST(WindowsLoading, NoPlaceholderIsLeftInAnyMessage) {
  // A file that is no DLL at all, beside the program.
  const std::filesystem::path bad = ProgramFolder() / "q7341d_not_a_dll.dll";
  { std::ofstream(bad) << "not a library"; }
  DriverLink link("q7341d_not_a_dll.dll");
  std::vector<DriverFailure> failures;
  link.SetFailureHandler([&](const DriverFailure& f) { failures.push_back(f); });
  link.StartDevice();
  std::error_code kept;
  std::filesystem::remove(bad, kept);
  ASSERT_THAT(failures, SizeIs(1));
  EXPECT_EQ(failures[0].reason.find('%'), std::string::npos) << failures[0].reason;
  EXPECT_FALSE(failures[0].reason.empty());
}

}  // namespace
}  // namespace q7341
