// The x86 call filters of Inno Setup.
//
// Before compressing code the installer compiler turns the relative targets
// of CALL (E8) and JMP (E9) into absolute ones, which compress better; these
// undo it. `offset` is the position of `buf` in the filtered data; offsets
// are 32-bit and wrap. All answer 0.
//   abs32   the setup program of versions 16 to 65: whole 32-bit operands,
//           an opcode in the last four bytes is left alone
//   stream  chunk data below version 66: the operand bytes that follow are
//           changed even when the buffer ends inside them
//   v2      66 to 88: 24-bit operands whose top byte is 00 or FF
//   v3      89 on: as v2, and the top byte is inverted when the result's
//           bit 23 is set
#pragma once

#include <cstdint>

int inno_x86_filter_abs32(uint8_t* buf, uint64_t len, uint32_t offset);
int inno_x86_filter_stream(uint8_t* buf, uint64_t len, uint32_t offset);
int inno_x86_filter_v2(uint8_t* buf, uint64_t len, uint32_t offset);
int inno_x86_filter_v3(uint8_t* buf, uint64_t len, uint32_t offset);
