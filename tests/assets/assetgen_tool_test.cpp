// The asset generator run as a program: its contact sheet goes into a folder it makes when
// missing, and names that look like options are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {

int run(const std::string& args) {
  const int status = std::system((std::string(SOLENVAR_ASSETGEN) + " " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AssetgenTool, ContactSheetMakesItsFolderAndRefusesOptionLikeNames) {
  char dir[] = "/tmp/solenvar-assetgen-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  EXPECT_EQ(run("--contact " + base + "/new/sheet"), 0);
  struct stat st;
  EXPECT_EQ(stat((base + "/new/sheet/texture0.png").c_str(), &st), 0) << "the sheet was written";
  EXPECT_EQ(run("--contact -x"), 2);
  EXPECT_EQ(run("--out -x.cpp"), 2);
  ASSERT_EQ(std::system(("touch " + base + "/file").c_str()), 0);
  EXPECT_EQ(run("--contact " + base + "/file/sub"), 1) << "a plain file stands in the way";
  ASSERT_EQ(std::system(("rm -rf " + base).c_str()), 0);
}

}  // namespace
