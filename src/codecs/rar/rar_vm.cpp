// Preparing and running RAR virtual machine programs.
#include "codecs/rar/rar_vm.h"

#include <cstring>

#include "codecs/rar/rar_bits.h"
#include "codecs/rar/rar_filters.h"
#include "util/crc.h"

namespace {

enum : uint8_t { OP_REG = 0, OP_IMM = 1, OP_MEM_REG = 2, OP_MEM_ABS = 3 };
// C is bit 0, so it can be added as a number in 37 and 38; S is bit 31, so a 32-bit result
// supplies it by masking.
constexpr uint32_t FLAG_C = 1, FLAG_Z = 2, FLAG_S = 0x80000000u;
enum : uint32_t { kOpcodes = 40, kReturn = 22 };

// Operand count (low 2 bits) and whether a byte-mode bit follows (4), by opcode.
constexpr uint8_t kShape[kOpcodes] = {
    6, 6, 6, 6, 1, 1, 5, 5, 1, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 0, 5, 6, 6, 6, 5, 0, 0, 0, 0, 2, 2, 6, 6, 6, 6, 6, 0,
};

// Commands whose first operand is a command index: the jumps and the call (21). The return (22) is
// not among them, as it takes its target from the stack.
bool is_jump(uint32_t op) { return op == 4 || op == 5 || op == 8 || (op >= 13 && op <= 18) || op == 21; }

// A known program is recognised by the length and CRC-32 of its whole code, and then runs as
// native code instead of being interpreted.
struct Builtin {
    uint32_t length, crc;
    uint8_t kind;
};
constexpr Builtin kBuiltins[] = {
    {53, 0xAD576887, RARVM_E8},     {57, 0x3CD7E57E, RARVM_E8E9},  {120, 0x3769893F, RARVM_ITANIUM},
    {29, 0x0E06077D, RARVM_DELTA},  {149, 0x1C2C5DC8, RARVM_RGB},  {216, 0xBC85E701, RARVM_AUDIO},
    {40, 0x46B9C560, RARVM_UPCASE},
};

// Commands that all programs of one decoder may hold: real archives carry
// only the built-in programs, and this bounds what hostile code can make
// a decoder keep (1,024 programs of 32 KiB code each).
constexpr uint32_t kMaxCommands = 1u << 16;

uint32_t get32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Prefixes: 1 and three bits is a register, 00 an immediate, 010 and three bits the memory a
// register points to, 0110 and three bits the same plus a base, 0111 an absolute address. The
// prefix must be taken before rarvm_read_data, which reads from the current bit.
void rarvm_decode_arg(rar_bitinput_t* in, rarvm_operand_t* o, bool byte_mode) {
    uint32_t data = rar_getbits(in);
    if (data & 0x8000) {
        o->type = OP_REG;
        o->reg = static_cast<uint8_t>((data >> 12) & 7);
        rar_addbits(in, 4);
    } else if ((data & 0xC000) == 0) {
        o->type = OP_IMM;
        if (byte_mode) {
            // A byte immediate is eight plain bits, without the length prefix that rarvm_read_data
            // expects.
            o->value = (data >> 6) & 0xFF;
            rar_addbits(in, 10);
        } else {
            rar_addbits(in, 2);
            o->value = rarvm_read_data(in);
        }
    } else if ((data & 0x2000) == 0) {
        o->type = OP_MEM_REG;
        o->reg = static_cast<uint8_t>((data >> 10) & 7);
        o->value = 0;
        rar_addbits(in, 6);
    } else if ((data & 0x1000) == 0) {
        o->type = OP_MEM_REG;
        o->reg = static_cast<uint8_t>((data >> 9) & 7);
        rar_addbits(in, 7);
        o->value = rarvm_read_data(in);
    } else {
        o->type = OP_MEM_ABS;
        rar_addbits(in, 4);
        o->value = rarvm_read_data(in);
    }
}

// The machine while a program runs.
struct Machine {
    uint8_t* mem;
    uint32_t* r;  // the machine's R0 to R7
    // Refers to the flags of the rarvm_t, so they are still there after the run.
    uint32_t& flags;

    // The sum may wrap at 2^32 before it is masked. Only the first byte's address is masked: a
    // 32-bit access there touches three more bytes, which the allocation has to cover.
    uint32_t address(const rarvm_operand_t& o) const {
        return (o.type == OP_MEM_REG ? r[o.reg] + o.value : o.value) & RARVM_MASK;
    }
    uint32_t get(const rarvm_operand_t& o, bool byte_mode) const {
        switch (o.type) {
            case OP_REG: return byte_mode ? r[o.reg] & 0xFF : r[o.reg];
            case OP_IMM: return byte_mode ? o.value & 0xFF : o.value;
            default: {
                uint32_t a = address(o);
                return byte_mode ? mem[a] : get32(mem + a);
            }
        }
    }
    void set(const rarvm_operand_t& o, bool byte_mode, uint32_t v) {
        switch (o.type) {
            // A byte write keeps the register's upper 24 bits: 0x12345678 set to 0xFF becomes
            // 0x123456FF.
            case OP_REG: r[o.reg] = byte_mode ? (r[o.reg] & ~0xFFu) | (v & 0xFF) : v; break;
            case OP_IMM: break;  // a write to an immediate goes nowhere
            default: {
                uint32_t a = address(o);
                if (byte_mode) mem[a] = static_cast<uint8_t>(v);
                else put32(mem + a, v);
            }
        }
    }
    static uint32_t zs(uint32_t v) { return v == 0 ? FLAG_Z : v & FLAG_S; }
    // The stack grows down from the top of memory. R7 itself is not masked, only the address made
    // from it, so the return command can still tell an empty stack.
    void push(uint32_t v) {
        r[7] -= 4;
        put32(mem + (r[7] & RARVM_MASK), v);
    }
    uint32_t pop() {
        uint32_t v = get32(mem + (r[7] & RARVM_MASK));
        r[7] += 4;
        return v;
    }

    // Every command but the jumps, calls and returns: moves, arithmetic and
    // logic with their flags, and (stack_op) the stack. 39 does nothing.
    void data_op(const rarvm_cmd_t& c) {
        const bool bm = c.byte_mode;
        switch (c.op) {
            case 0: set(c.a, bm, get(c.b, bm)); break;
            case 1: {
                // A compare: subtracts for the flags and stores nothing. 3 against 5 sets C and S,
                // in byte mode too, since the difference is kept in 32 bits.
                uint32_t a = get(c.a, bm), b = get(c.b, bm), v = a - b;
                flags = zs(v) | (a < b ? FLAG_C : 0);
                break;
            }
            case 2: {
                uint32_t a = get(c.a, bm), v = a + get(c.b, bm);
                if (bm) {
                    // The sum has to be cut before the carry test: 200 + 100 becomes 44, and 44 <
                    // 200 sets C. S then comes from bit 7.
                    v &= 0xFF;
                    flags = (v < a ? FLAG_C : 0) | (v == 0 ? FLAG_Z : (v & 0x80 ? FLAG_S : 0));
                } else {
                    flags = (v < a ? FLAG_C : 0) | zs(v);
                }
                set(c.a, bm, v);
                break;
            }
            case 3: {
                uint32_t a = get(c.a, bm), b = get(c.b, bm), v = a - b;
                flags = zs(v) | (a < b ? FLAG_C : 0);
                set(c.a, bm, v);
                break;
            }
            case 6:
            case 7: {
                uint32_t v = get(c.a, bm) + (c.op == 6 ? 1 : uint32_t(-1));
                // Cut to a byte first, so that 0xFF + 1 counts as zero. C is cleared, whatever the
                // result.
                if (bm) v &= 0xFF;
                set(c.a, bm, v);
                flags = zs(v);
                break;
            }
            case 9:
            case 10:
            case 11:
            case 12: {
                uint32_t a = get(c.a, bm), b = get(c.b, bm);
                uint32_t v = c.op == 9 ? a ^ b : c.op == 11 ? a | b : a & b;
                flags = zs(v);
                // 12 is the AND that only sets flags.
                if (c.op != 12) set(c.a, bm, v);
                break;
            }
            case 23: set(c.a, bm, ~get(c.a, bm)); break;
            case 24:
            case 25:
            case 26: {
                // The count is taken modulo 32. C is the last bit shifted out: 5 >> 1 gives 2 with
                // C set. A count of 0 clears C and must skip the s - 1 shift, which would be
                // undefined.
                uint32_t a = get(c.a, bm), s = get(c.b, bm) & 31, v, carry = 0;
                if (c.op == 24) {
                    v = a << s;
                    if (s) carry = (a << (s - 1)) & 0x80000000u ? FLAG_C : 0;
                } else {
                    v = c.op == 25 ? a >> s : static_cast<uint32_t>(static_cast<int32_t>(a) >> s);
                    if (s) carry = (a >> (s - 1)) & 1 ? FLAG_C : 0;
                }
                flags = zs(v) | carry;
                set(c.a, bm, v);
                break;
            }
            case 27: {
                uint32_t v = 0 - get(c.a, bm);
                // Negating anything but zero borrows, hence C.
                flags = v == 0 ? FLAG_Z : FLAG_C | (v & FLAG_S);
                set(c.a, bm, v);
                break;
            }
            // 32 and 33 widen a byte to 32 bits, with zeros or with its sign: 0x80 becomes 0x80 or
            // 0xFFFFFF80.
            case 32: set(c.a, false, get(c.b, true)); break;
            case 33: set(c.a, false, static_cast<uint32_t>(static_cast<int8_t>(get(c.b, true)))); break;
            case 34: {
                // Both operands are read before either is written, or the swap would lose one.
                uint32_t a = get(c.a, bm), b = get(c.b, bm);
                set(c.a, bm, b);
                set(c.b, bm, a);
                break;
            }
            case 35: set(c.a, bm, get(c.a, bm) * get(c.b, bm)); break;
            case 36: {
                uint32_t b = get(c.b, bm);
                // Division by zero leaves the destination as it was.
                if (b) set(c.a, bm, get(c.a, bm) / b);
                break;
            }
            case 37:
            case 38: {
                uint32_t a = get(c.a, bm), b = get(c.b, bm), fc = flags & FLAG_C;
                uint32_t v = c.op == 37 ? a + b + fc : a - b - fc;
                if (bm) v &= 0xFF;
                // A result equal to a means a full wrap if C was set: 5 + 0xFFFFFFFF + 1 is 5
                // again, with a carry out. Without C, equality only means that b was 0.
                bool carry = c.op == 37 ? (v < a || (v == a && fc)) : (v > a || (v == a && fc));
                flags = (carry ? FLAG_C : 0) | zs(v);
                set(c.a, bm, v);
                break;
            }
            default: stack_op(c); break;
        }
    }

    // The stack's own commands: push, pop, all registers, the flags.
    void stack_op(const rarvm_cmd_t& c) {
        switch (c.op) {
            case 19: push(get(c.a, false)); break;
            case 20: set(c.a, false, pop()); break;
            case 28: {
                // R0 goes to the highest address and R7 to the lowest. R7 moves only after the
                // loop, so the addresses stay fixed and its old value is what gets saved.
                for (uint32_t i = 0; i < 8; ++i) put32(mem + ((r[7] - 4 * (i + 1)) & RARVM_MASK), r[i]);
                r[7] -= 32;
                break;
            }
            case 29: {
                // The first value read replaces R7, so the addresses need this copy. That value is
                // the R7 saved by 28, which also puts the stack pointer back without adding 32.
                uint32_t sp = r[7];
                for (uint32_t i = 0; i < 8; ++i) r[7 - i] = get32(mem + ((sp + 4 * i) & RARVM_MASK));
                break;
            }
            case 30: push(flags); break;
            case 31: flags = pop(); break;
            default: break;
        }
    }

    // false: the budget ran out. *budget: commands left, counted down.
    bool rarvm_run_code(const rarvm_cmd_t* cmds, uint32_t count, uint64_t* budget) {
        // Runs until ip leaves the program or a return finds the stack empty; both count as
        // success. Each command costs one unit of budget, which ends endless loops.
        uint32_t ip = 0;
        while (ip < count) {
            if (*budget == 0) return false;
            --*budget;
            const rarvm_cmd_t& c = cmds[ip];
            uint32_t next = ip + 1;
            // The target is a command index, not a byte offset. One at or past count ends the
            // program.
            auto jump_if = [&](bool cond) {
                if (cond) next = get(c.a, false);
            };
            switch (c.op) {
                case 4: jump_if(flags & FLAG_Z); break;
                case 5: jump_if(!(flags & FLAG_Z)); break;
                case 8: jump_if(true); break;
                case 13: jump_if(flags & FLAG_S); break;
                case 14: jump_if(!(flags & FLAG_S)); break;
                case 15: jump_if(flags & FLAG_C); break;
                case 16: jump_if(flags & (FLAG_C | FLAG_Z)); break;
                case 17: jump_if(!(flags & (FLAG_C | FLAG_Z))); break;
                case 18: jump_if(!(flags & FLAG_C)); break;
                case 21:
                    // The return index is pushed first, so a target operand that uses R7 sees the
                    // stack pointer already moved.
                    push(ip + 1);
                    next = get(c.a, false);
                    break;
                case 22:
                    // R7 starts at RARVM_MEMORY, so here nothing is left on the stack and the
                    // return ends the program.
                    if (r[7] >= RARVM_MEMORY) return true;
                    next = pop();
                    break;
                default: data_op(c); break;
            }
            ip = next;
        }
        return true;
    }
};

// A built-in program on the block at mem[0..r[4]); false when it refuses.
bool rarvm_standard_filter(uint8_t* mem, uint8_t kind, const uint32_t* r) {
    const uint32_t n = r[4];
    uint8_t* global = mem + RARVM_GLOBAL;
    constexpr uint32_t kHalf = RARVM_MEMORY / 2 - RARVM_GLOBAL_SIZE;  // 0x1E000: input and output must both fit
    switch (kind) {
        case RARVM_E8:
        case RARVM_E8E9:
            // The subtraction is unsigned: n below 4 wraps to a huge value and is refused by the
            // same test as a block that is too long.
            if (n - 4 > RARVM_MAX_BLOCK - 5) return false;
            rar_filter_x86(mem, n, r[6], kind == RARVM_E8E9, false);
            return true;
        case RARVM_ITANIUM:
            if (n < 22 || n > RARVM_MAX_BLOCK - 1) return false;
            rar_filter_itanium(mem, n, r[6]);
            return true;
        case RARVM_DELTA:
            if (n >= kHalf || r[0] == 0 || r[0] > 1024) return false;
            // Offset 0x20 of the global area tells rarvm_execute where the output starts, here
            // right behind the input. The length at 0x1C stays as it was, since this filter keeps
            // the size.
            put32(global + 0x20, n);
            rar_filter_delta(mem, mem + n, n, r[0]);
            return true;
        case RARVM_RGB:
            // R0 is 3 more than the width rar_filter_rgb takes, so smaller values would wrap in
            // the subtraction below.
            if (n >= kHalf || r[0] < 3) return false;
            put32(global + 0x20, n);
            return rar_filter_rgb(mem, mem + n, n, r[0] - 3, r[1]);
        case RARVM_AUDIO:
            if (n >= kHalf || r[0] == 0 || r[0] > 128) return false;
            put32(global + 0x20, n);
            rar_filter_audio(mem, mem + n, n, r[0]);
            return true;
        case RARVM_UPCASE: {
            if (n >= kHalf) return false;
            uint32_t src = 0, dst = n;
            while (src < n) {
                uint8_t b = mem[src++];
                // 2 is an escape: 2 2 stands for a single 2, and 2 followed by 97 gives 65, the
                // capital of that letter.
                if (b == 2 && (b = mem[src++]) != 2) b = static_cast<uint8_t>(b - 32);
                mem[dst++] = b;
            }
            // Escapes make the output shorter than the input, so this filter has to store a length
            // as well.
            put32(global + 0x1C, dst - n);
            put32(global + 0x20, n);
            return true;
        }
        default: return true;
    }
}

}  // namespace

// Two prefix bits choose 4, 8, 16 or 32 bits of value. The 8-bit form whose top four bits are zero
// would be wasted on values below 16, so it announces a negative byte instead: 01 0000 11111110
// gives 0xFFFFFFFE.
uint32_t rarvm_read_data(rar_bitinput_t* in) {
    uint32_t data = rar_getbits(in);
    switch (data & 0xC000) {
        case 0:
            rar_addbits(in, 6);
            return (data >> 10) & 15;
        case 0x4000:
            if ((data & 0x3C00) == 0) {
                rar_addbits(in, 14);
                return 0xFFFFFF00u | ((data >> 2) & 0xFF);
            }
            rar_addbits(in, 10);
            return (data >> 6) & 0xFF;
        case 0x8000: {
            rar_addbits(in, 2);
            uint32_t v = rar_getbits(in);
            rar_addbits(in, 16);
            return v;
        }
        default: {
            rar_addbits(in, 2);
            uint32_t v = rar_getbits(in) << 16;
            rar_addbits(in, 16);
            v |= rar_getbits(in);
            rar_addbits(in, 16);
            return v;
        }
    }
}

// Decodes code into *p, or recognises a built-in. *p is cleared without freeing what it held, so a
// used program must go through rarvm_prog_free first. On failure it owns nothing.
PumpStatus rarvm_prepare(rarvm_prog_t* p, const uint8_t* code, uint32_t n, host_ctx_t* ctx) {
    std::memset(p, 0, sizeof *p);
    if (n == 0 || n > RARVM_CODE_MAX) return PumpStatus::BadData;
    uint8_t x = 0;
    for (uint32_t i = 1; i < n; ++i) x ^= code[i];
    // The first byte is the XOR of all the others. On a mismatch the program is accepted but does
    // nothing when run.
    if (x != code[0]) {
        p->kind = RARVM_RETURN;
        return PumpStatus::Ok;
    }
    const uint32_t crc = ~crc32_update(0xFFFFFFFF, code, n);
    for (const Builtin& b : kBuiltins)
        if (b.length == n && b.crc == crc) p->kind = b.kind;

    auto* in = static_cast<rar_bitinput_t*>(host_malloc(sizeof(rar_bitinput_t), ctx));
    if (!in) return PumpStatus::NoMemory;
    rar_bits_init(in, code, n);
    // Skips the check byte.
    rar_addbits(in, 8);
    PumpStatus rc = PumpStatus::Ok;
    // A set bit announces static data, its size stored less one. Adding 1 to 0xFFFFFFFF gives 0,
    // which the test of size below catches, and the size is cut to the bytes left before anything
    // is allocated.
    if (in->bits(1)) {
        uint32_t size = rarvm_read_data(in) + 1;
        uint32_t room = n - (in->pos < n ? in->pos : n);
        if (size > room) size = room;
        if (size) {
            p->static_data = static_cast<uint8_t*>(host_malloc(size, ctx));
            if (!p->static_data) rc = PumpStatus::NoMemory;
            for (uint32_t i = 0; rc == PumpStatus::Ok && i < size && in->pos < n; ++i) {
                p->static_data[i] = static_cast<uint8_t>(in->bits(8));
                // Counts bytes as they are read, so a block cut short by the end of the code has
                // its true size.
                p->static_size = i + 1;
            }
        }
    }
    if (rc == PumpStatus::Ok && p->kind == RARVM_NONE) {
        // At most one command per 4 bits of code, and the closing return.
        const uint32_t most = 2 * n + 1 < kMaxCommands ? 2 * n + 1 : kMaxCommands;
        p->cmds = static_cast<rarvm_cmd_t*>(host_calloc(most, sizeof(rarvm_cmd_t), ctx));
        if (!p->cmds) rc = PumpStatus::NoMemory;
        while (rc == PumpStatus::Ok && in->pos < n) {
            // Keeps one slot free for the closing return.
            if (p->cmd_count + 1 >= most) {
                rc = PumpStatus::BadData;
                break;
            }
            rarvm_cmd_t& c = p->cmds[p->cmd_count];
            uint32_t data = rar_getbits(in);
            uint32_t op;
            if ((data & 0x8000) == 0) {
                op = data >> 12;
                rar_addbits(in, 4);
            } else {
                // Six bits starting with 1 are 32 to 63, which become opcodes 8 to 39, so op stays
                // inside kShape. 101110 is 46, giving 22, the return.
                op = (data >> 10) - 24;
                rar_addbits(in, 6);
            }
            c.op = static_cast<uint8_t>(op);
            const uint8_t shape = kShape[op];
            if (shape & 4) c.byte_mode = static_cast<uint8_t>(in->bits(1));
            if ((shape & 3) >= 1) rarvm_decode_arg(in, &c.a, c.byte_mode);
            if ((shape & 3) == 2) rarvm_decode_arg(in, &c.b, c.byte_mode);
            // Jump targets become command indexes here, once, so the interpreter need not know the
            // packed form. From 256 on the value is an absolute index plus 256; below that it is a
            // distance from this command.
            if (is_jump(op) && c.a.type == OP_IMM) {
                uint32_t d = c.a.value;
                if (d >= 256) {
                    d -= 256;
                } else {
                    // Maps 0 to 255 onto distances of -128 to 127: 0 to 7 stay, 8 to 15 are -8 to
                    // -1, 16 to 135 are 8 to 127, and 136 to 255 are -128 to -9. A 15 in command
                    // 10 leads to command 9. Going back past command 0 wraps to a huge index,
                    // which ends the program.
                    if (d >= 136) d -= 264;
                    else if (d >= 16) d -= 8;
                    else if (d >= 8) d -= 16;
                    d += p->cmd_count;
                }
                c.a.value = d;
            }
            ++p->cmd_count;
        }
        // With the stack empty, this return ends a program whose code has none.
        if (rc == PumpStatus::Ok) p->cmds[p->cmd_count++].op = kReturn;
    }
    host_free(in, ctx);
    if (rc != PumpStatus::Ok) rarvm_prog_free(p, ctx);
    return rc;
}

// Clears the pointers and sizes, so a second call does nothing. kind is left alone.
void rarvm_prog_free(rarvm_prog_t* p, host_ctx_t* ctx) {
    if (p->cmds) host_free(p->cmds, ctx);
    if (p->static_data) host_free(p->static_data, ctx);
    if (p->saved) host_free(p->saved, ctx);
    p->cmds = nullptr;
    p->static_data = p->saved = nullptr;
    p->cmd_count = p->static_size = p->saved_size = 0;
}

// Memory is allocated on the first call and kept for later ones, so vm->mem must be null before
// that. It starts zeroed, but is not cleared between runs.
PumpStatus rarvm_create(rarvm_t* vm, host_ctx_t* ctx) {
    if (vm->mem) return PumpStatus::Ok;
    vm->mem = static_cast<uint8_t*>(host_calloc(1, RARVM_ALLOC, ctx));
    return vm->mem ? PumpStatus::Ok : PumpStatus::NoMemory;
}

void rarvm_free(rarvm_t* vm, host_ctx_t* ctx) {
    if (vm->mem) host_free(vm->mem, ctx);
    vm->mem = nullptr;
}

// Cuts whatever would pass the end of the memory and ignores an offset beyond it. memmove allows p
// to point into the memory itself. rarvm_create must have succeeded before.
void rarvm_set_memory(rarvm_t* vm, uint32_t offset, const uint8_t* p, uint32_t n) {
    if (offset >= RARVM_MEMORY) return;
    if (n > RARVM_MEMORY - offset) n = RARVM_MEMORY - offset;
    if (n) std::memmove(vm->mem + offset, p, n);
}

// Expects the block and the global area to be in memory already, through rarvm_set_memory. r fills
// R0 to R6; the result is a range of the machine's memory, valid until that memory is next
// written.
void rarvm_execute(rarvm_t* vm, rarvm_prog_t* p, const uint32_t r[7], uint64_t* budget, uint32_t* out_pos,
                   uint32_t* out_len) {
    uint8_t* mem = vm->mem;
    vm->flags = 0;
    Machine m{mem, vm->r, vm->flags};
    for (int i = 0; i < 7; ++i) m.r[i] = r[i];
    m.r[7] = RARVM_MEMORY;
    bool ok = true;
    if (p->kind == RARVM_NONE) {
        // A run may use the smaller of its own limit and what is left of the caller's budget, and
        // only the commands it ran are charged. Built-in filters cost nothing.
        uint64_t left = *budget < uint64_t{RARVM_RUN_BUDGET} ? *budget : uint64_t{RARVM_RUN_BUDGET};
        const uint64_t allowed = left;
        ok = m.rarvm_run_code(p->cmds, p->cmd_count, &left);
        *budget -= allowed - left;
    } else if (p->kind != RARVM_RETURN) {
        ok = rarvm_standard_filter(mem, p->kind, m.r);
    }
    // A program that ran out of budget or refused its parameters does nothing in later runs.
    if (!ok) p->kind = RARVM_RETURN;
    // Read after every kind of program, so one that stores nothing here hands back the range the
    // caller had put there. A range reaching the end of memory becomes empty.
    uint32_t pos = get32(mem + RARVM_GLOBAL + 0x20) & RARVM_MASK;
    uint32_t len = get32(mem + RARVM_GLOBAL + 0x1C) & RARVM_MASK;
    if (pos + len >= RARVM_MEMORY) pos = len = 0;
    *out_pos = pos;
    *out_len = len;
}
