// What a PE file says of itself, read as data: its architecture and the
// libraries it imports; anything else is no PE file.

#include "driver/pe_file.h"
#include "build_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace q7341 {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

using testing::ProgramFolder;

TEST(PeFile, TellsTheArchitectureAndTheImportsOfWhatItReads) {
  const std::filesystem::path folder = ProgramFolder();
  const std::filesystem::path not_pe = folder / "pe_file_test_not_a_dll.dll";
  std::ofstream(not_pe) << "MZ, and nothing a PE file has after it";
  struct Case {
    std::filesystem::path file;
    const char* architecture;
    const char* imports;  // one of the libraries it imports; null: none read
  };
  const Case cases[] = {
      {folder / "q7341d_recording.dll", sizeof(void*) == 8 ? "64-bit" : "32-bit", "KERNEL32.dll"},
      {folder / "q7341d_x86.dll", "32-bit", "KERNEL32.dll"},
      {folder / "q7341d_needs_absent.dll", sizeof(void*) == 8 ? "64-bit" : "32-bit",
       "q7341_absent.dll"},
      {not_pe, "", nullptr},
      {folder / "no such file.dll", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(Architecture(c.file.wstring()), c.architecture);
    if (c.imports == nullptr) {
      EXPECT_THAT(ImportedLibraries(c.file.wstring()), IsEmpty());
    } else {
      EXPECT_THAT(ImportedLibraries(c.file.wstring()), Contains(c.imports));
    }
  }
  std::filesystem::remove(not_pe);
}

}  // namespace
}  // namespace q7341
