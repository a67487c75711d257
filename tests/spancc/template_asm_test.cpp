// The template assembler run as a program: its expressions (precedence, parentheses, unary
// minus, the span frame's predefined names) and its refusals, which write no image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "spancc/span_frame.h"

namespace spancc {
namespace {

// status is the exit code, or -1 if the process did not exit normally.
struct Assembly {
  int status;
  std::string errors;
  bool wroteImage;
  std::vector<int> bytes;  // the image after the home mask
};

Assembly assemble(const std::string& source) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char dir[] = "/tmp/spancc-template-asm-XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  std::ofstream(base + "/t.vxt") << ".home 0, 0, 0, 0, 0, 0, 0, 0\n" << source;
  const std::string cmd = std::string(SPANCC_TEMPLATE_ASM) + " " + base + "/t.vxt " + base + "/t.cpp " + base +
                          "/t.lst 2>" + base + "/err";
  const int status = std::system(cmd.c_str());
  Assembly r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", false, {}};
  std::stringstream err;
  err << std::ifstream(base + "/err").rdbuf();
  r.errors = err.str();
  // Opening fails when no image was written; the loop below then reads nothing.
  std::ifstream image(base + "/t.cpp");
  r.wroteImage = image.good();
  std::string word;
  // Counts the words that begin with 0x, to skip the eight of the home mask. strtol stops at a
  // trailing comma.
  int seen = 0;
  while (image >> word)
    if (word.rfind("0x", 0) == 0 && seen++ >= 8) r.bytes.push_back((int)std::strtol(word.c_str(), nullptr, 16));
  EXPECT_EQ(std::system(("rm -rf " + base).c_str()), 0);
  return r;
}

TEST(TemplateAssembler, ExpressionsFollowPrecedenceAndTakeTheFrameNames) {
  // Each expression becomes one .byte, so the values have to fit in a byte. 10-2-3 checks grouping
  // from the left: from the right it would be 11.
  const struct {
    const char* expr;
    int value;
  } cases[] = {
      {"1+2*3", 7},
      {"(1+2)*3", 9},
      {"10-2-3", 5},
      {"2*-3+10", 4},
      {"-(2*3)+10", 4},
      {"SPAN_PARAM_WORD_BYTES*SP_UNIT0", (int)(SPAN_PARAM_WORD_BYTES * SP_UNIT0)},
      {"SPAN_PARAM_WORD_BYTES * (SP_SLOT_DY - SP_SLOT_DX)", (int)(SPAN_PARAM_WORD_BYTES * (SP_SLOT_DY - SP_SLOT_DX))},
      {"SP_FIRST_Y", (int)SP_FIRST_Y},
  };
  std::string source;
  for (const auto& c : cases) source += std::string(".byte ") + c.expr + "\n";
  Assembly r = assemble(source);
  ASSERT_EQ(r.status, 0) << r.errors;
  // Must stop the test on a mismatch, because the loop below indexes cases by the number of bytes.
  ASSERT_EQ(r.bytes.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < r.bytes.size(); i++) EXPECT_EQ(r.bytes[i], cases[i].value) << cases[i].expr;
}

TEST(TemplateAssembler, RefusesBadExpressionsAndRedefinedFrameNamesWithoutWritingAnImage) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {".byte 4*(1+2", "line 2: missing ')'"},
      {".byte NOPE", "line 2: unknown symbol 'NOPE'"},
      {".byte 1 2", "line 2: bad expression '1 2'"},
      {".byte , 1", "line 2: empty expression"},
      {".equ SP_UNIT0 3", "line 2: symbol defined twice: SP_UNIT0"},
  };
  // Each line is assembled on its own, so one refusal cannot hide another.
  for (const auto& c : cases) {
    Assembly r = assemble(std::string(c.line) + "\n");
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.line << ": " << r.errors;
    EXPECT_FALSE(r.wroteImage) << c.line;
  }
}

}  // namespace
}  // namespace spancc
