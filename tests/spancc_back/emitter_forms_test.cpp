// The emitter's shorter forms: zero extensions for masks of 8 and 16 bits, with the move and
// the shift that extract a byte folded in; test for a compare with 0; memory operands only for
// frame words the routine never stores; additions to a frame word in place.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "spancc/back/compiler.h"
#include "tests/spancc_back/back_support.h"

namespace spancc {

namespace {

// Feeds short record sequences to span_emit_x86_body and compares the machine code byte for byte,
// to pin down when neighbouring records merge into one instruction and when they must stay apart.
// Each table row holds a program and its expected bytes, and one loop at the end of the test runs
// them all. Rows that merge stand beside near misses that differ in one condition, such as a
// register without a byte form, a label in between, a stored frame word or a later read. The enum
// values are the register numbers of the x86 encoding, so they can be checked directly against the
// ModRM bytes.
enum { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };

// The last operand is a 32-bit constant here and a register number in R, so the choice of builder
// decides which form of the record the emitter sees.
VxirRecord I(unsigned op, unsigned a, unsigned b, uint32_t v) { return vxir_make_imm(op, a, b, v); }
VxirRecord R(unsigned op, unsigned a, unsigned b, unsigned c) { return vxir_make(op, a, b, c); }

// In 32-bit code the byte-register numbers 4 to 7 mean ah, ch, dh and bh, not the low bytes of esp
// to edi. That is why a mask of esi with 0xFF keeps the six-byte and, while bits 8 to 15 of edx
// can be read directly as dh.
TEST(SpanBackEmitterForms, ZeroExtensionsAndMemoryOperands) {
  struct Case {
    const char* name;
    std::vector<VxirRecord> program;
    // The whole output is compared, length included, so a load or move that should have folded
    // away shows up as extra bytes.
    std::vector<uint8_t> bytes;
  };
  // In the row that adds 1 at esp+280, the memory add takes 8 bytes and the short jne 2, so the
  // jump back to the label is -10, or 0xF6. The next row but one compares with 5 instead of 0; the
  // flags of the add cannot answer that, so load, add, store and cmp all stay and the distance
  // grows to -22, or 0xEA.
  const Case cases[] = {
      {"and eax, #0xFFFF is movzx eax, ax", {I(VXIR_AND, EAX, EAX, 0xFFFF)}, {0x0F, 0xB7, 0xC0}},
      {"and ebx, #0xFF is movzx ebx, bl", {I(VXIR_AND, EBX, EBX, 0xFF)}, {0x0F, 0xB6, 0xDB}},
      {"and esi, #0xFF has no byte form", {I(VXIR_AND, ESI, ESI, 0xFF)}, {0x81, 0xE6, 0xFF, 0, 0, 0}},
      {"mov esi, edx; and esi, #0xFFFF is movzx esi, dx",
       {R(VXIR_MOV, ESI, EDX, 0), I(VXIR_AND, ESI, ESI, 0xFFFF)}, {0x0F, 0xB7, 0xF2}},
      {"mov ebp, ecx; and ebp, #0xFF is movzx ebp, cl",
       {R(VXIR_MOV, EBP, ECX, 0), I(VXIR_AND, EBP, EBP, 0xFF)}, {0x0F, 0xB6, 0xE9}},
      {"mov edi, edx; shr edi, 8; and edi, #0xFF is movzx edi, dh",
       {R(VXIR_MOV, EDI, EDX, 0), I(VXIR_LSR, EDI, EDI, 8), I(VXIR_AND, EDI, EDI, 0xFF)}, {0x0F, 0xB6, 0xFE}},
      {"shr eax, 8; and eax, #0xFF is movzx eax, ah",
       {I(VXIR_LSR, EAX, EAX, 8), I(VXIR_AND, EAX, EAX, 0xFF)}, {0x0F, 0xB6, 0xC4}},
      {"from edi the move stays; the shift folds into movzx ebx, bh",
       {R(VXIR_MOV, EBX, EDI, 0), I(VXIR_LSR, EBX, EBX, 8), I(VXIR_AND, EBX, EBX, 0xFF)},
       {0x89, 0xFB, 0x0F, 0xB6, 0xDF}},
      {"from edi into esi all three stay",
       {R(VXIR_MOV, ESI, EDI, 0), I(VXIR_LSR, ESI, ESI, 8), I(VXIR_AND, ESI, ESI, 0xFF)},
       {0x89, 0xFE, 0xC1, 0xEE, 0x08, 0x81, 0xE6, 0xFF, 0, 0, 0}},
      {"a shift by 16 stays", {I(VXIR_LSR, ECX, ECX, 16), I(VXIR_AND, ECX, ECX, 0xFF)},
       {0xC1, 0xE9, 0x10, 0x0F, 0xB6, 0xC9}},
      // A label between the move and the mask: something may jump there with another value.
      {"not across a label",
       {R(VXIR_MOV, EAX, EDX, 0), I(VXIR_LABEL, 0, 0, 4), I(VXIR_AND, EAX, EAX, 0xFF)},
       {0x89, 0xD0, 0x0F, 0xB6, 0xC0}},
      {"a compare with 0 is a test", {I(VXIR_CBGES, 9, ECX, 0), I(VXIR_LABEL, 0, 0, 9)},
       {0x85, 0xC9, 0x0F, 0x8D, 0, 0, 0, 0}},
      {"sub reads a SpanParams word as a memory operand",
       {I(VXIR_LD, ECX, ESP, 48), R(VXIR_SUB, EAX, EAX, ECX), I(VXIR_SD, EAX, ESP, 52)},
       {0x2B, 0x44, 0x24, 0x30, 0x89, 0x44, 0x24, 0x34}},
      {"add a, b, a reads b's load as a memory operand",
       {I(VXIR_LD, ECX, ESP, 48), R(VXIR_ADD, EAX, ECX, EAX), I(VXIR_SD, EAX, ESP, 52)},
       {0x03, 0x44, 0x24, 0x30, 0x89, 0x44, 0x24, 0x34}},
      {"a word the routine stores keeps its plain load",
       {I(VXIR_LD, ECX, ESP, 48), R(VXIR_ADD, EAX, EAX, ECX), I(VXIR_SD, EAX, ESP, 48)},
       {0x8B, 0x4C, 0x24, 0x30, 0x03, 0xC1, 0x89, 0x44, 0x24, 0x30}},
      // Additions to a frame word in place, when the register dies with the store.
      {"add [esp+280], eax",
       {I(VXIR_LD, ECX, ESP, 280), R(VXIR_ADD, ECX, ECX, EAX), I(VXIR_SD, ECX, ESP, 280)},
       {0x01, 0x84, 0x24, 0x18, 0x01, 0, 0}},
      {"mov ecx, [esp+48]; add [esp+280], ecx",
       {I(VXIR_LD, EDX, ESP, 48), I(VXIR_LD, ECX, ESP, 280), R(VXIR_ADD, ECX, ECX, EDX), I(VXIR_SD, ECX, ESP, 280)},
       {0x8B, 0x4C, 0x24, 0x30, 0x01, 0x8C, 0x24, 0x18, 0x01, 0, 0}},
      {"add dword [esp+280], 1; jne back: the flags of the memory add",
       {I(VXIR_LABEL, 0, 0, 3), I(VXIR_LD, EBP, ESP, 280), I(VXIR_ADD, EBP, EBP, 1), I(VXIR_SD, EBP, ESP, 280),
        I(VXIR_CBNEQ, 3, EBP, 0)},
       {0x83, 0x84, 0x24, 0x18, 0x01, 0, 0, 0x01, 0x75, 0xF6}},
      {"not when the register is read after the store",
       {I(VXIR_LD, ECX, ESP, 280), R(VXIR_ADD, ECX, ECX, EAX), I(VXIR_SD, ECX, ESP, 280), I(VXIR_SD, ECX, ESP, 284)},
       {0x8B, 0x8C, 0x24, 0x18, 0x01, 0, 0, 0x03, 0xC8, 0x89, 0x8C, 0x24, 0x18, 0x01, 0, 0, 0x89, 0x8C, 0x24, 0x1C,
        0x01, 0, 0}},
      {"nor when the branch after it compares with something else",
       {I(VXIR_LABEL, 0, 0, 3), I(VXIR_LD, EBP, ESP, 280), I(VXIR_ADD, EBP, EBP, 1), I(VXIR_SD, EBP, ESP, 280),
        I(VXIR_CBNEQ, 3, EBP, 5)},
       {0x8B, 0xAC, 0x24, 0x18, 0x01, 0, 0, 0x83, 0xC5, 0x01, 0x89, 0xAC, 0x24, 0x18, 0x01, 0, 0, 0x83, 0xFD, 0x05,
        0x75, 0xEA}},
  };
  // The expected bytes come first and the row name is printed on a mismatch, since the table has
  // no other index.
  for (const Case& c : cases) EXPECT_EQ(c.bytes, span_emit_x86_body(c.program)) << c.name;
}

}  // namespace

}  // namespace spancc
