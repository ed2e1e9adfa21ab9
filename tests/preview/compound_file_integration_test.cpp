// The streams of OLE compound files, on an xls workbook that xlwt wrote and damaged copies of it:
// the workbook stream comes out whole, and a cut file, a sector chain that loops and a file of
// another kind fail without reading past the file.
#include "preview/compound_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/spreadsheets.h"
#include "support/temp_dir.h"

namespace kendrivel::preview {
namespace {

TEST(CompoundFileTest, ReadsTheWorkbookStreamAndRefusesDamagedFiles) {
  testing::TempDir folder;
  testing::make_spreadsheet("xls-kinds", folder / "kinds.xls");
  const std::string file = testing::read_file(folder / "kinds.xls");

  auto workbook = read_compound_stream(file, "workbook");
  ASSERT_TRUE(workbook) << workbook.error().message();
  EXPECT_TRUE(workbook->starts_with(std::string_view("\x09\x08\x10\x00\x00\x06", 6)));
  // xlwt pads the stream to 4,096 bytes, so that it lies in regular sectors.
  EXPECT_EQ(workbook->size(), 4096u);
  EXPECT_NE(workbook->find("Kinds"), std::string::npos);

  // Every entry of the first allocation sector pointing at its own sector: each chain loops.
  std::string looping = file;
  uint32_t table_sector = 0;
  std::memcpy(&table_sector, file.data() + 0x4C, 4);
  for (uint32_t i = 0; i < 128; ++i) {
    std::memcpy(looping.data() + (table_sector + 1) * 512 + 4 * i, &i, 4);
  }

  struct Case {
    std::string name;
    std::string bytes;
    std::string stream;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"cut in half", file.substr(0, file.size() / 2), "Workbook", "damaged compound file"},
      {"looping chains", looping, "Workbook", "damaged compound file"},
      {"another stream", file, "Book", "no Book stream in the file"},
      {"not a compound file", "PK\x03\x04" + std::string(600, '\0'), "Workbook",
       "not an OLE compound file"},
  };
  for (const Case& c : cases) {
    auto stream = read_compound_stream(c.bytes, c.stream);
    ASSERT_FALSE(stream) << c.name;
    EXPECT_EQ(stream.error().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace kendrivel::preview
