// The x86 emitter's byte sequences, branch forms, constants, folding and flag reuse.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "spancc/back/compiler.h"
#include "tests/spancc_back/back_support.h"

namespace spancc {

namespace {

// Checks the x86 emitter at three levels: the bytes of single records and short sequences, the
// complete routine with prologue, constants and epilogue, and the lowering step that fits
// allocated records to two-address instructions. Body tests call span_emit_x86_body, whose output
// has no prologue, so offsets count from the first record; tests of the complete routine call
// span_emit_x86 and skip kX86Prologue bytes first. The lowering test stops before any bytes are
// made and compares records instead. The enum gives registers their x86 encoding numbers, whereas
// the lowering test uses the intermediate code's own numbering, in which 0 is the frame base.
enum { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };

struct Case {
  const char* name;
  std::vector<VxirRecord> program;
  std::vector<uint8_t> bytes;
};

// Several rows exist because of encoding limits. A constant that fits a signed byte uses opcode
// 0x83 with one byte, so -1 takes three bytes in all, while 1000 needs four constant bytes, with a
// shorter opcode for eax. A scaled index without a base must carry a 32-bit displacement, hence
// the four zeros for ebx*4. A load through ebp needs an explicit zero displacement, because the
// pattern without one means an absolute address.
TEST(SpanBackEmitter, EncodingTable) {
  const Case cases[] = {
      {"mov eax, #0", {vxir_make_imm(VXIR_MOV, EAX, 0, 0)}, {0x31, 0xC0}},
      {"mov ecx, #5", {vxir_make_imm(VXIR_MOV, ECX, 0, 5)}, {0xC7, 0xC1, 5, 0, 0, 0}},
      {"add eax, #1000", {vxir_make_imm(VXIR_ADD, EAX, EAX, 1000)}, {0x05, 0xE8, 0x03, 0, 0}},
      {"add ecx, #-1", {vxir_make_imm(VXIR_ADD, ECX, ECX, 0xFFFFFFFF)}, {0x83, 0xC1, 0xFF}},
      {"add ebx, #1000", {vxir_make_imm(VXIR_ADD, EBX, EBX, 1000)}, {0x81, 0xC3, 0xE8, 0x03, 0, 0}},
      {"lea eax, [ebx+8]", {vxir_make_imm(VXIR_ADD, EAX, EBX, 8)}, {0x8D, 0x43, 0x08}},
      {"lea eax, [ecx+ebx]", {vxir_make(VXIR_ADD, EAX, EBX, ECX)}, {0x8D, 0x44, 0x19, 0x00}},
      {"add eax, ebx", {vxir_make(VXIR_ADD, EAX, EAX, EBX)}, {0x03, 0xC3}},
      {"lea eax, [ebx*4]", {vxir_make_imm(VXIR_LSL, EAX, EBX, 2)}, {0x8D, 0x04, 0x9D, 0, 0, 0, 0}},
      {"lea eax, [ebx+ebx]", {vxir_make_imm(VXIR_LSL, EAX, EBX, 1)}, {0x8D, 0x44, 0x1B, 0x00}},
      {"shr edx, 16", {vxir_make_imm(VXIR_LSR, EDX, EDX, 16)}, {0xC1, 0xEA, 0x10}},
      {"sar eax, cl", {vxir_make(VXIR_ASR, EAX, EAX, ECX)}, {0xD3, 0xF8}},
      {"and eax, #0x1FFFF", {vxir_make_imm(VXIR_AND, EAX, EAX, 0x1FFFF)}, {0x25, 0xFF, 0xFF, 1, 0}},
      {"or ebx, ecx", {vxir_make(VXIR_OR, EBX, EBX, ECX)}, {0x0B, 0xD9}},
      {"xor ebx, ecx", {vxir_make(VXIR_XOR, EBX, EBX, ECX)}, {0x31, 0xCB}},
      {"max.s eax, ecx", {vxir_make(VXIR_MAXS, EAX, EAX, ECX)}, {0x39, 0xC8, 0x0F, 0x4C, 0xC1}},
      {"min.u eax, ecx", {vxir_make(VXIR_MINU, EAX, EAX, ECX)}, {0x39, 0xC8, 0x0F, 0x47, 0xC1}},
      {"imul eax, eax, 73", {vxir_make_imm(VXIR_MULS, EAX, EAX, 73)}, {0x69, 0xC0, 73, 0, 0, 0}},
      {"imul eax, ecx", {vxir_make(VXIR_MULU, EAX, EAX, ECX)}, {0x0F, 0xAF, 0xC1}},
      {"mov eax, ebx; not eax", {vxir_make(VXIR_MOVN, EAX, EBX, 0)}, {0x89, 0xD8, 0xF7, 0xD0}},
      {"neg eax; add eax, 5", {vxir_make_imm(VXIR_SUBR, EAX, EAX, 5)}, {0xF7, 0xD8, 0x83, 0xC0, 0x05}},
      {"mov eax, [esp+48]", {vxir_make_imm(VXIR_LD, EAX, ESP, 48)}, {0x8B, 0x44, 0x24, 0x30}},
      {"mov eax, [ebp+0]", {vxir_make_imm(VXIR_LD, EAX, EBP, 0)}, {0x8B, 0x45, 0x00}},
      {"movzx eax, word [ebx+ecx*2]", {vxir_make(VXIR_LW2U, EAX, EBX, ECX)}, {0x0F, 0xB7, 0x04, 0x4B}},
      {"movzx eax, byte [ebx+ecx]", {vxir_make(VXIR_LBU, EAX, EBX, ECX)}, {0x0F, 0xB6, 0x04, 0x0B}},
      {"mov [ebx+ecx*4], eax", {vxir_make(VXIR_SD4, EAX, EBX, ECX)}, {0x89, 0x04, 0x8B}},
      {"mov [ebx], al", {vxir_make_imm(VXIR_SB, EAX, EBX, 0)}, {0x88, 0x03}},
      {"mov [ebx+ecx*2], ax", {vxir_make(VXIR_SW2, EAX, EBX, ECX)}, {0x66, 0x89, 0x04, 0x4B}},
      {"int 3", {vxir_make(VXIR_ANSA, 0, 0, 0)}, {0xCD, 0x03}},
      // The eax + disp load folds into the add; the load emits nothing.
      {"add eax, [esp+48]", {vxir_make_imm(VXIR_LD, ECX, ESP, 48), vxir_make(VXIR_ADD, EAX, EAX, ECX),
                             vxir_make_imm(VXIR_SD, EAX, ESP, 52)},
       {0x03, 0x44, 0x24, 0x30, 0x89, 0x44, 0x24, 0x34}},
      // The flags of add ecx, -1 serve the jne: no compare.
      {"add; jne", {vxir_make_imm(VXIR_LABEL, 0, 0, 5), vxir_make_imm(VXIR_ADD, ECX, ECX, 0xFFFFFFFF),
                    vxir_make_imm(VXIR_CBNEQ, 5, ECX, 0)},
       {0x83, 0xC1, 0xFF, 0x75, 0xFB}},
      // A forward branch is always near.
      {"forward je", {vxir_make(VXIR_CBEQ, 9, EAX, EBX), vxir_make_imm(VXIR_LABEL, 0, 0, 9)},
       {0x39, 0xD8, 0x0F, 0x84, 0, 0, 0, 0}},
      {"test bl, 3; jne", {vxir_make_imm(VXIR_CBA, 9, EBX, 3), vxir_make_imm(VXIR_LABEL, 0, 0, 9)},
       {0xF6, 0xC3, 0x03, 0x0F, 0x85, 0, 0, 0, 0}},
      {"cmp esi, 200; jb", {vxir_make_imm(VXIR_CBLTU, 9, ESI, 200), vxir_make_imm(VXIR_LABEL, 0, 0, 9)},
       {0x81, 0xFE, 0xC8, 0, 0, 0, 0x0F, 0x82, 0, 0, 0, 0}},
      {"jmp back", {vxir_make_imm(VXIR_LABEL, 0, 0, 3), vxir_make(VXIR_BRA, 3, 0, 0)}, {0xEB, 0xFE}},
  };
  // Rows are independent: each program is emitted by its own call, so labels such as 9 and 3 can
  // be reused from row to row.
  for (const Case& c : cases) EXPECT_EQ(c.bytes, span_emit_x86_body(c.program)) << c.name;
}

// A short jump holds a signed byte counted from the end of the jump. Starting at 126 it ends at
// 128, and -128 just fits as 0x80. Starting at 127 it would need -129, so the six-byte near form
// is used; that ends at 133 and stores -133, which is 0xFFFFFF7B.
TEST(SpanBackEmitter, ShortAndNearBackwardBranchBoundary) {
  // The jump starts 126 or 127 bytes after its label: 20 six-byte moves, then 4 or 5 bytes,
  // then the two-byte compare.
  for (int extra : {4, 5}) {
    // The label emits no bytes, so it stands at offset 0 and the length of the code before the
    // jump is also the distance back.
    std::vector<VxirRecord> p = {vxir_make_imm(VXIR_LABEL, 0, 0, 7)};
    // The constant must not be 0: a move of 0 becomes a two-byte xor and would upset the byte
    // count.
    for (int i = 0; i < 20; i++) p.push_back(vxir_make_imm(VXIR_MOV, EDX, 0, 7));
    // The load has an opcode, ModRM, SIB and a one-byte displacement, 4 bytes; the add to eax has
    // an opcode and a 32-bit constant, 5 bytes.
    p.push_back(extra == 4 ? vxir_make_imm(VXIR_LD, EDX, ESP, 48) : vxir_make_imm(VXIR_ADD, EAX, EAX, 1000));
    p.push_back(vxir_make(VXIR_CBEQ, 7, EAX, EBX));
    std::vector<uint8_t> b = span_emit_x86_body(p);
    // Stops the test before the indexing below could run past a shorter result.
    ASSERT_GE(b.size(), 126u);
    if (extra == 4) {
      ASSERT_EQ(128u, b.size());
      EXPECT_EQ(0x74, b[126]);
      EXPECT_EQ(0x80, b[127]);   // -128
    } else {
      ASSERT_EQ(133u, b.size());
      const uint8_t nearJe[6] = {0x0F, 0x84, 0x7B, 0xFF, 0xFF, 0xFF};   // -133
      EXPECT_EQ(0, memcmp(nearJe, &b[127], 6));
    }
  }
}

// The conditional move has no immediate form, so the constant 255 is first stored at esp+12 and
// then used as a memory operand by both the compare and the move. The move is taken when eax is
// above the constant, unsigned: 300 becomes 255, while 200 stays.
TEST(SpanBackEmitter, MinimumWithAnImmediateUsesAHeaderConstant) {
  std::vector<uint8_t> c = span_emit_x86({vxir_make_imm(VXIR_MINU, EAX, EAX, 255)});
  const uint8_t store[11] = {0xC7, 0x84, 0x24, 12, 0, 0, 0, 255, 0, 0, 0};
  // The three parts are the 11-byte constant store, the 4-byte compare with the 5-byte conditional
  // move, and the epilogue.
  ASSERT_GE(c.size(), kX86Prologue + 11 + 9 + kX86Epilogue);
  // The store must come right after the prologue, because it addresses the frame through esp,
  // which the prologue has just switched.
  EXPECT_EQ(0, memcmp(store, &c[kX86Prologue], 11));
  const uint8_t bodyBytes[9] = {0x3B, 0x44, 0x24, 12, 0x0F, 0x47, 0x44, 0x24, 12};
  EXPECT_EQ(0, memcmp(bodyBytes, &c[kX86Prologue + 11], 9));
}

// An empty vector is how span_emit_x86 reports refusal. Constants 1000 to 1008 are all different
// and need nine places; dropping the last record leaves eight, which are accepted.
TEST(SpanBackEmitter, NineDistinctConstantsAreRefused) {
  std::vector<VxirRecord> p;
  for (uint32_t i = 0; i < 9; i++) p.push_back(vxir_make_imm(VXIR_MAXS, EAX, EAX, 1000 + i));
  EXPECT_TRUE(span_emit_x86(p).empty());
  p.pop_back();
  EXPECT_FALSE(span_emit_x86(p).empty());
}

// An empty program leaves only entry and exit code. The entry loads the argument into eax, keeps
// the caller's esp in the frame's second word, saves esi, edi, ebx and ebp just below the caller's
// esp, and only then points esp at the frame. The exit must reload esp first, since the four saved
// registers are addressed relative to it.
TEST(SpanBackEmitter, PrologueAndEpilogue) {
  std::vector<uint8_t> c = span_emit_x86({});
  const uint8_t expect[] = {0x8B, 0x44, 0x24, 0x04, 0x89, 0x60, 0x04, 0x89, 0x74, 0x24, 0xF0, 0x89, 0x7C,
                            0x24, 0xF4, 0x89, 0x5C, 0x24, 0xF8, 0x89, 0x6C, 0x24, 0xFC, 0x89, 0xC4,
                            0x8B, 0x64, 0x24, 0x04, 0x8B, 0x74, 0x24, 0xF0, 0x8B, 0x7C, 0x24, 0xF4,
                            0x8B, 0x5C, 0x24, 0xF8, 0x8B, 0x6C, 0x24, 0xFC, 0xC3};
  EXPECT_EQ(std::vector<uint8_t>(expect, expect + sizeof expect), c);
}

// Runs the whole path from key to code; the 11 bytes cover the argument load, the saving of esp
// and the first register save.
TEST(SpanBackEmitter, DefaultKeyRoutineStartsWithThePrologue) {
  CompiledKey c = span_compile_key(span_color32_key());
  const uint8_t head[11] = {0x8B, 0x44, 0x24, 0x04, 0x89, 0x60, 0x04, 0x89, 0x74, 0x24, 0xF0};
  ASSERT_GE(c.code.size(), 11u);
  EXPECT_EQ(0, memcmp(head, c.code.data(), 11));
}

// Lowering has to make the destination equal the first source wherever x86 overwrites its operand.
// Commutative records just swap sources, so or 1, 2, 1 becomes or 1, 1, 2. A subtraction of a
// constant turns into an addition of its negative, and that and the left shift by a constant keep
// separate registers because lea can express them.
TEST(SpanBackLowering, AfterAllocationFitsTwoAddressForms) {
  struct L {
    VxirRecord in;
    std::vector<VxirRecord> out;
  };
  // Physical registers of the intermediate code; r0 is the frame base.
  const L cases[] = {
      {vxir_make_imm(VXIR_SUB, 1, 2, 3), {vxir_make_imm(VXIR_ADD, 1, 2, (uint32_t)-3)}},
      {vxir_make_imm(VXIR_AND, 1, 2, 3), {vxir_make(VXIR_MOV, 1, 2, 0), vxir_make_imm(VXIR_AND, 1, 1, 3)}},
      {vxir_make_imm(VXIR_LSL, 1, 2, 3), {vxir_make_imm(VXIR_LSL, 1, 2, 3)}},
      {vxir_make(VXIR_OR, 1, 2, 5), {vxir_make(VXIR_MOV, 1, 2, 0), vxir_make(VXIR_OR, 1, 1, 5)}},
      {vxir_make(VXIR_OR, 1, 2, 1), {vxir_make(VXIR_OR, 1, 1, 2)}},
      // d = c, not commutative: through the lowest free register (6: 1, 2 named, 3-5 live).
      {vxir_make(VXIR_SUB, 1, 2, 1), {vxir_make(VXIR_MOV, 6, 2, 0), vxir_make(VXIR_SUB, 6, 6, 1), vxir_make(VXIR_MOV, 1, 6, 0)}},
      // A byte store from a register without a byte form goes through a byte register; all
      // four are busy here, so the lowest one not named is saved in the header's scratch word.
      {vxir_make(VXIR_SB, 5, 2, 3), {vxir_make_imm(VXIR_SD, 1, 0, 8), vxir_make(VXIR_MOV, 1, 5, 0),
                                     vxir_make(VXIR_SB, 1, 2, 3), vxir_make_imm(VXIR_LD, 1, 0, 8)}},
  };
  // The record under test is number 5, after five moves that must each come out as one record;
  // this is why results are read from out[5 + k].
  for (const L& c : cases) {
    // Keep registers 3-5 live across the record so that 6 is the lowest free one.
    std::vector<VxirRecord> p = {vxir_make_imm(VXIR_MOV, 1, 0, 1), vxir_make_imm(VXIR_MOV, 2, 0, 2),
                                 vxir_make_imm(VXIR_MOV, 3, 0, 3), vxir_make_imm(VXIR_MOV, 4, 0, 4),
                                 vxir_make_imm(VXIR_MOV, 5, 0, 5), c.in,
                                 vxir_make_imm(VXIR_SD, 3, 0, 0), vxir_make_imm(VXIR_SD, 4, 0, 4),
                                 vxir_make_imm(VXIR_SD, 5, 0, 8), vxir_make_imm(VXIR_SD, 1, 0, 12),
                                 vxir_make(VXIR_EOP, 0, 0, 0)};
    std::vector<uint32_t> mem(65536 / 4);
    ScratchArena a;
    arena_init(&a, mem.data(), 65536);
    // A record is two 32-bit words, hence 8 bytes each; the program sits at the high end of the
    // arena.
    VxirRecord* prog = (VxirRecord*)arena_alloc_high(&a, 8 * p.size());
    memcpy(prog, p.data(), 8 * p.size());
    RegisterOccupancy occ;
    // Occupancy is computed on the program before lowering, which needs it to find a free
    // register.
    register_occupancy(&a, prog, 8, &occ);
    VxirRecord* out = span_target_x86.lowerAfter(&a, prog, &occ);
    // Only the records that replace the one under test are compared; the stores after them serve
    // to keep registers live.
    for (size_t k = 0; k < c.out.size(); k++) {
      EXPECT_EQ(c.out[k].w0, out[5 + k].w0) << vxir_mnemonics[vxir_op(c.in)] << " record " << k;
      EXPECT_EQ(c.out[k].w1, out[5 + k].w1) << vxir_mnemonics[vxir_op(c.in)] << " record " << k;
    }
  }
}

}  // namespace

}  // namespace spancc
