// The RAR 2.9 virtual machine: filter programs that transform a block of
// decoded bytes before it is written. A program is byte code for a small
// 32-bit machine (eight registers, flags, 256 KiB of memory whose top 8 KiB
// hold the program's parameters). The encoders only ever emitted seven
// well-known programs, recognised here by their CRC-32 and length and run as
// built-in routines; any other program is decoded into commands and
// interpreted, within a command budget the caller hands in.
//
// Memory layout: the block at 0; the global area at 0x3C000: R0 to R6 at
// 0x00..0x18, block length 0x1C, output position 0x20, bytes written so far
// 0x24 (low) and 0x28 (high), execution count 0x2C, size of the data to keep
// for the program's next run 0x30; the program's data from 0x40 on, then its
// static data. The output is the block named by 0x20 and 0x1C when the run
// ends.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "host/host_ctx.h"

enum : uint32_t {
    RARVM_MEMORY = 0x40000,
    RARVM_MASK = RARVM_MEMORY - 1,
    RARVM_GLOBAL = 0x3C000,
    RARVM_GLOBAL_SIZE = 0x2000,
    RARVM_FIXED_GLOBAL = 64,
    RARVM_MAX_DATA = RARVM_GLOBAL_SIZE - RARVM_FIXED_GLOBAL,  // 8128
    RARVM_MAX_BLOCK = RARVM_GLOBAL,                           // a block must leave the global area alone
    RARVM_ALLOC = RARVM_MEMORY + 4,                           // a 32-bit access at the last address stays inside
    RARVM_RUN_BUDGET = 25000000,                              // commands of one run
    RARVM_CODE_MAX = 0x8000,
};

enum : uint8_t {
    RARVM_NONE = 0,  // an interpreted program
    RARVM_E8 = 1,
    RARVM_E8E9 = 2,
    RARVM_ITANIUM = 3,
    RARVM_RGB = 4,
    RARVM_AUDIO = 5,
    RARVM_DELTA = 6,
    RARVM_UPCASE = 7,
    RARVM_RETURN = 8,  // does nothing: a program whose check byte is wrong, or one disabled after a failed run
};

struct rarvm_operand_t {
    uint8_t type;  // RARVM_OP_*
    uint8_t reg;   // register, or base register of a memory operand
    uint32_t value;  // immediate, or displacement of a memory operand
};

struct rarvm_cmd_t {
    uint8_t op;
    uint8_t byte_mode;
    rarvm_operand_t a, b;
};

struct rarvm_prog_t {
    uint8_t kind;         // RARVM_NONE or a built-in
    rarvm_cmd_t* cmds;    // interpreted programs
    uint32_t cmd_count;
    uint8_t* static_data;
    uint32_t static_size;
    uint8_t* saved;       // data kept for the next run (global area from 0x40 on)
    uint32_t saved_size;
    uint32_t exec_count;
    uint32_t old_length;  // block length of the last filter of this program
};

// The machine: its memory (the block at 0, the global area at RARVM_GLOBAL)
// and, while a program runs, its registers (R7 the stack pointer) and flags.
struct rarvm_t {
    uint8_t* mem;  // RARVM_ALLOC bytes, made by rarvm_create
    uint32_t r[8];
    uint32_t flags;
};

// Makes the memory, zero-filled, unless the machine has it: Ok or NoMemory.
[[nodiscard]] PumpStatus rarvm_create(rarvm_t* vm, host_ctx_t* ctx);
void rarvm_free(rarvm_t* vm, host_ctx_t* ctx);
// Copies n bytes to memory at offset, as many as fit below RARVM_MEMORY
// (none from RARVM_MEMORY on).
void rarvm_set_memory(rarvm_t* vm, uint32_t offset, const uint8_t* p, uint32_t n);

// Builds a program from its code (n <= RARVM_CODE_MAX bytes): Ok, BadData
// or NoMemory.
[[nodiscard]] PumpStatus rarvm_prepare(rarvm_prog_t* p, const uint8_t* code, uint32_t n, host_ctx_t* ctx);
void rarvm_prog_free(rarvm_prog_t* p, host_ctx_t* ctx);

// Runs p on the machine, whose block and global area the caller has filled;
// r[0..7) are the initial registers. budget: commands left to
// this member's interpreted programs (taken from, never below 0). A run that
// fails (budget spent, a built-in refusing its parameters) disables the
// program. *out_pos and *out_len receive the output block in mem.
void rarvm_execute(rarvm_t* vm, rarvm_prog_t* p, const uint32_t r[7], uint64_t* budget, uint32_t* out_pos,
                   uint32_t* out_len);

// The 32-bit value that a program's parameter fields are read with.
uint32_t rarvm_read_data(struct rar_bitinput_t* in);
