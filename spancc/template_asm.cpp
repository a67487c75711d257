// Build-time assembler of the span template program. Reads the template source (labels,
// symbolic key bytes, readable mnemonics) and writes the template image as a C++ array plus
// a listing of every instruction with its offset and bytes.
//
//   spancc_template_asm <source.vxt> <out.cpp> <out.lst>
//
// Source lines:  [label:] [instruction] [; comment]
//   .equ NAME expr         constant (expr: numbers and symbols with + - * and parentheses;
//                          the span frame's names SP_*, SPU_*, SPAN_* are predefined)
//   .home b0 ... b7        the 8-byte home mask (before any code)
//   .tables                marks the start of the tables (after the bytecode)
//   .byte e, e, ...        data bytes
// Interpreter instructions carry an optional pop count: "jz.1 L", "add.2".
//   call L | calleq V, L | ret | key I | push V | pick K | tab L | ctr | swap K | end
//   jmp L | jz L | loop | endloop L | setr1 | setu | setr3 | fmt W | nop | add | sub | not
//   and | or | xor | lnot | land | lor | shl | mul | eq | ne
// Record emitters start with '@': "@add r13, r13, #1", "@ld e, r0, #d", "@? r2, r23, r37",
// "@label 4", "@bra 10". Operands: rN, d, e, %u+N (unit register), %val %start %dx %dy
// (interpolant banks, + R1), %cf %dst %res %tx2 %tx1 %env (channel banks, + R3), a plain
// number (raw operand byte), "#expr" an immediate, "#d" the top of the stack.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "spancc/ir.h"
#include "spancc/span_frame.h"

using namespace spancc;

namespace {

struct Line {
  int number;
  std::string text;
};

std::map<std::string, long long> g_symbols;
std::vector<Line> g_lines;
bool g_final = false;
int g_errors = 0;
int g_line = 0;

void fail(const std::string& msg) {
  fprintf(stderr, "span template line %d: %s\n", g_line, msg.c_str());
  g_errors++;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isspace((unsigned char)s[a])) a++;
  while (b > a && isspace((unsigned char)s[b - 1])) b--;
  return s.substr(a, b - a);
}

std::vector<std::string> split_operands(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : s) {
    if (ch == ',') {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!trim(cur).empty()) out.push_back(trim(cur));
  return out;
}

// expr: term (('+' | '-') term)*; term: factor ('*' factor)*;
// factor: number | symbol | '(' expr ')' | '-' factor.
struct ExprParser {
  const std::string& s;
  size_t i = 0;

  void skip() {
    while (i < s.size() && isspace((unsigned char)s[i])) i++;
  }
  bool take(char c) {
    skip();
    if (i < s.size() && s[i] == c) {
      i++;
      return true;
    }
    return false;
  }
  long long factor() {
    if (take('-')) return -factor();
    if (take('(')) {
      long long v = expr();
      if (!take(')')) fail("missing ')' in '" + s + "'");
      return v;
    }
    skip();
    size_t j = i;
    while (j < s.size() && (isalnum((unsigned char)s[j]) || s[j] == '_' || s[j] == '.')) j++;
    if (j == i) {
      fail("bad expression '" + s + "'");
      i = s.size();
      return 0;
    }
    std::string tok = s.substr(i, j - i);
    i = j;
    if (isdigit((unsigned char)tok[0])) return strtoll(tok.c_str(), nullptr, 0);
    auto it = g_symbols.find(tok);
    if (it != g_symbols.end()) return it->second;
    if (g_final) fail("unknown symbol '" + tok + "'");
    return 0;
  }
  long long term() {
    long long v = factor();
    while (take('*')) v *= factor();
    return v;
  }
  long long expr() {
    long long v = term();
    for (;;) {
      if (take('+')) v += term();
      else if (take('-')) v -= term();
      else return v;
    }
  }
};

long long eval(const std::string& expr) {
  std::string s = trim(expr);
  if (s.empty()) {
    fail("empty expression");
    return 0;
  }
  ExprParser p{s};
  long long v = p.expr();
  p.skip();
  if (p.i != s.size()) fail("bad expression '" + s + "'");
  return v;
}

// The span frame's names, with their values taken from the header that defines the frame:
// the template refers to SpanParams words by these names, never by number.
#define FRAME_NAME(n) {#n, n}
const struct {
  const char* name;
  long long value;
} kFrameNames[] = {
    FRAME_NAME(SP_COLOR_STRIDE),  FRAME_NAME(SP_DEPTH_STRIDE),       FRAME_NAME(SP_STENCIL_STRIDE),
    FRAME_NAME(SP_FOG_COLOR),     FRAME_NAME(SP_ALPHA_REF),          FRAME_NAME(SP_STENCIL_REF),
    FRAME_NAME(SP_STENCIL_REF_MASKED), FRAME_NAME(SP_STENCIL_VALUE_MASK), FRAME_NAME(SP_STENCIL_WRITE_MASK),
    FRAME_NAME(SP_COLOR_ROW),     FRAME_NAME(SP_DEPTH_ROW),          FRAME_NAME(SP_STENCIL_ROW),
    FRAME_NAME(SP_SPAN_COUNT),    FRAME_NAME(SP_SPAN_LIST),          FRAME_NAME(SP_FIRST_Y),
    FRAME_NAME(SP_UNIT0),         FRAME_NAME(SP_UNIT_WORDS),         FRAME_NAME(SP_SLOT_START),
    FRAME_NAME(SP_SLOT_DX),       FRAME_NAME(SP_SLOT_DY),            FRAME_NAME(SPU_TEXELS),
    FRAME_NAME(SPU_LINEAR),       FRAME_NAME(SPU_ENV_COLOR),         FRAME_NAME(SPU_S_MASK),
    FRAME_NAME(SPU_T_MASK),       FRAME_NAME(SPU_ROW_SHIFT),         FRAME_NAME(SPAN_INTERPOLANTS),
    FRAME_NAME(SPAN_PARAM_WORD_BYTES), FRAME_NAME(SPAN_ENTRY_BYTES), FRAME_NAME(SPAN_ENTRY_COUNT_SHIFT),
    FRAME_NAME(SPAN_ENTRY_X_MASK),
};
#undef FRAME_NAME

bool special_register(long n) {
  return n == 90 || n == 95 || n == 100 || n == 105 || n == 110 || n == 115 ||
         (n >= 128 && n <= 140) || n == 160 || n == 171 || n == 182 || n == 193 || n >= 253;
}

int operand_byte(const std::string& op) {
  static const std::map<std::string, int> banks = {
      {"d", 254}, {"e", 253}, {"%val", 160}, {"%start", 171}, {"%dx", 182}, {"%dy", 193},
      {"%cf", 90}, {"%dst", 95}, {"%res", 100}, {"%tx2", 105}, {"%tx1", 110}, {"%env", 115},
  };
  auto it = banks.find(op);
  if (it != banks.end()) return it->second;
  if (op.compare(0, 3, "%u+") == 0) {
    long n = eval(op.substr(3));
    if (n < 0 || n > 12) fail("unit register out of range: " + op);
    return 128 + (int)n;
  }
  if (op.size() > 1 && op[0] == 'r' && isdigit((unsigned char)op[1])) {
    long n = strtol(op.c_str() + 1, nullptr, 10);
    if (n < 0 || n > 252 || special_register(n)) fail("register not addressable directly: " + op);
    return (int)n;
  }
  long v = eval(op);
  if (v < 0 || v > 255) fail("operand byte out of range: " + op);
  return (int)v;
}

struct Control {
  const char* name;
  int number;
  int operands;   // 0 none; 1 byte; 2 target; 3 byte + target
};

const Control kControls[] = {
    {"call", 0, 2}, {"calleq", 1, 3}, {"ret", 2, 0}, {"key", 3, 1}, {"push", 4, 1},
    {"pick", 5, 1}, {"tab", 6, 2}, {"ctr", 7, 0}, {"swap", 8, 1}, {"end", 9, 0},
    {"jmp", 10, 2}, {"jz", 11, 2}, {"loop", 12, 0}, {"endloop", 13, 2}, {"setr1", 14, 0},
    {"setu", 15, 0}, {"setr3", 16, 0}, {"fmt", 17, 1}, {"nop", 18, 0}, {"add", 19, 0},
    {"sub", 20, 0}, {"not", 21, 0}, {"and", 22, 0}, {"or", 23, 0}, {"xor", 24, 0},
    {"lnot", 25, 0}, {"land", 26, 0}, {"lor", 27, 0}, {"shl", 28, 0}, {"mul", 29, 0},
    {"eq", 30, 0}, {"ne", 31, 0},
};

void put16(std::vector<uint8_t>& out, long v) {
  if (v < 0 || v > 0xFFFF) fail("16-bit offset out of range");
  out.push_back((uint8_t)(v >> 8));
  out.push_back((uint8_t)v);
}

void assemble_ir(const std::string& mnemonic, const std::string& rest, std::vector<uint8_t>& out) {
  int op = -1;
  if (mnemonic == "?") {
    op = 63;   // the operation number is the top of the stack
  } else {
    for (int i = 0; i < VXIR_OP_COUNT; i++)
      if (mnemonic == vxir_mnemonics[i]) op = i;
  }
  if (op < 0) {
    fail("unknown operation @" + mnemonic);
    return;
  }
  std::vector<std::string> ops = split_operands(rest);
  if (op == VXIR_LABEL) {
    if (ops.size() != 1) fail("@label takes one label number");
    out.push_back(0x40 | VXIR_LABEL);
    out.push_back((uint8_t)operand_byte(ops.empty() ? "0" : ops[0]));
    return;
  }
  const bool four = op < VXIR_OP_COUNT && vxir_operand_count((unsigned)op) == 4;
  const int maxRegs = four ? 4 : 3;
  int regs[4] = {0, 0, 0, 0};
  int nregs = 0;
  bool hasImm = false, immTop = false;
  long long imm = 0;
  for (const std::string& o : ops) {
    if (!o.empty() && o[0] == '#') {
      hasImm = true;
      std::string v = trim(o.substr(1));
      if (v == "d") immTop = true;
      else imm = eval(v);
    } else {
      if (hasImm || nregs >= maxRegs) fail("bad operand order");
      else regs[nregs++] = operand_byte(o);
    }
  }
  if (hasImm && nregs > 2) fail("immediate with three register operands");
  if (four) {   // four registers, no immediate form
    if (hasImm || nregs != 4) fail("@" + mnemonic + " takes four register operands");
    out.push_back((uint8_t)op);
    for (int r : regs) out.push_back((uint8_t)r);
    return;
  }
  if (!hasImm) {
    out.push_back((uint8_t)op);
    for (int q = 0; q < 3; q++) out.push_back((uint8_t)regs[q]);
    return;
  }
  if (immTop) {   // register form with C = 255: the immediate is the top of the stack
    out.push_back((uint8_t)op);
    out.push_back((uint8_t)regs[0]);
    out.push_back((uint8_t)regs[1]);
    out.push_back(255);
    return;
  }
  out.push_back((uint8_t)(0x40 | op));
  out.push_back((uint8_t)regs[0]);
  out.push_back((uint8_t)regs[1]);
  uint32_t v = (uint32_t)imm;
  if (imm >= 0 && imm <= 255) {
    out.push_back(1);
    out.push_back((uint8_t)v);
  } else {
    out.push_back(0);
    out.push_back((uint8_t)(v >> 24));
    out.push_back((uint8_t)(v >> 16));
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
  }
}

void assemble_control(const std::string& word, const std::string& rest, std::vector<uint8_t>& out) {
  std::string name = word;
  int pops = 0;
  size_t dot = word.find('.');
  if (dot != std::string::npos) {
    name = word.substr(0, dot);
    pops = atoi(word.c_str() + dot + 1);
    if (pops < 0 || pops > 3) fail("pop count must be 0-3");
  }
  const Control* c = nullptr;
  for (const Control& k : kControls)
    if (name == k.name) c = &k;
  if (!c) {
    fail("unknown instruction '" + word + "'");
    return;
  }
  std::vector<std::string> ops = split_operands(rest);
  size_t want = c->operands == 0 ? 0 : c->operands == 3 ? 2 : 1;
  if (ops.size() != want) {
    fail("wrong operand count for '" + name + "'");
    ops.resize(want, "0");
  }
  out.push_back((uint8_t)(0x80 | pops << 5 | c->number));
  if (c->operands == 1) {
    long v = eval(ops[0]);
    if (v < 0 || v > 255) fail("byte operand out of range");
    out.push_back((uint8_t)v);
  } else if (c->operands == 2) {
    put16(out, eval(ops[0]));
  } else if (c->operands == 3) {
    long v = eval(ops[0]);
    if (v < 0 || v > 255) fail("byte operand out of range");
    out.push_back((uint8_t)v);
    put16(out, eval(ops[1]));
  }
}

struct Result {
  std::vector<uint8_t> home, code;
  long tablesAt = -1;
  std::vector<std::pair<long, int>> lineStarts;   // (offset, line index)
};

Result pass(bool final) {
  g_final = final;
  Result r;
  for (size_t li = 0; li < g_lines.size(); li++) {
    g_line = g_lines[li].number;
    std::string s = g_lines[li].text;
    size_t semi = s.find(';');
    if (semi != std::string::npos) s = s.substr(0, semi);
    s = trim(s);
    if (s.empty()) continue;
    size_t colon = s.find(':');
    if (colon != std::string::npos && s.find_first_of(" \t") > colon) {
      std::string label = s.substr(0, colon);
      if (!final) {
        if (g_symbols.count(label)) fail("label defined twice: " + label);
        g_symbols[label] = (long)r.code.size();
      }
      s = trim(s.substr(colon + 1));
      if (s.empty()) continue;
    }
    size_t sp = s.find_first_of(" \t");
    std::string word = sp == std::string::npos ? s : s.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : trim(s.substr(sp));
    r.lineStarts.push_back({(long)r.code.size(), (int)li});
    if (word == ".equ") {
      size_t sp2 = rest.find_first_of(" \t");
      std::string name = trim(rest.substr(0, sp2));
      if (!final) {
        if (g_symbols.count(name)) fail("symbol defined twice: " + name);
        g_symbols[name] = eval(rest.substr(sp2));
      }
    } else if (word == ".home") {
      for (const std::string& b : split_operands(rest)) r.home.push_back((uint8_t)eval(b));
    } else if (word == ".tables") {
      r.tablesAt = (long)r.code.size();
    } else if (word == ".byte") {
      for (const std::string& b : split_operands(rest)) {
        long v = eval(b);
        if (v < 0 || v > 255) fail("data byte out of range");
        r.code.push_back((uint8_t)v);
      }
    } else if (word[0] == '@') {
      assemble_ir(word.substr(1), rest, r.code);
    } else {
      assemble_control(word, rest, r.code);
    }
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <source> <out.cpp> <out.lst>\n", argv[0]);
    return 2;
  }
  FILE* f = fopen(argv[1], "r");
  if (!f) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  char buf[1024];
  int n = 0;
  while (fgets(buf, sizeof buf, f)) {
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    g_lines.push_back({++n, s});
  }
  fclose(f);

  for (const auto& n : kFrameNames) g_symbols[n.name] = n.value;
  pass(false);
  Result r = pass(true);
  if (r.home.size() != 8) {
    g_line = 0;
    fail("the home mask must have 8 bytes");
  }
  if (r.tablesAt < 0) r.tablesAt = (long)r.code.size();
  if (g_errors) return 1;

  FILE* out = fopen(argv[2], "w");
  if (!out) return 2;
  fprintf(out, "// Generated from span_template.vxt by spancc_template_asm. Do not edit.\n");
  fprintf(out, "#include \"spancc/span_template.h\"\n\n");
  fprintf(out, "namespace spancc {\n\n");
  fprintf(out, "const uint8_t span_template_image[] = {\n");
  std::vector<uint8_t> all = r.home;
  all.insert(all.end(), r.code.begin(), r.code.end());
  for (size_t i = 0; i < all.size(); i++)
    fprintf(out, "%s0x%02X,%s", i % 16 == 0 ? "  " : "", all[i], i % 16 == 15 ? "\n" : " ");
  fprintf(out, "\n};\n");
  fprintf(out, "const uint32_t span_template_image_size = %u;\n", (unsigned)all.size());
  fprintf(out, "const uint32_t span_template_code_size = %ld;\n", r.tablesAt);
  fprintf(out, "const uint32_t span_template_table_size = %ld;\n", (long)r.code.size() - r.tablesAt);
  fprintf(out, "\n}  // namespace spancc\n");
  fclose(out);

  FILE* lst = fopen(argv[3], "w");
  if (!lst) return 2;
  for (size_t i = 0; i < r.lineStarts.size(); i++) {
    long at = r.lineStarts[i].first;
    long end = i + 1 < r.lineStarts.size() ? r.lineStarts[i + 1].first : (long)r.code.size();
    std::string bytes;
    for (long k = at; k < end && k < at + 12; k++) {
      char hx[4];
      snprintf(hx, sizeof hx, "%02X ", r.code[k]);
      bytes += hx;
    }
    if (end - at > 12) bytes += "...";
    fprintf(lst, "%04lX  %-40s %s\n", at, bytes.c_str(), trim(g_lines[r.lineStarts[i].second].text).c_str());
  }
  fclose(lst);
  return 0;
}
