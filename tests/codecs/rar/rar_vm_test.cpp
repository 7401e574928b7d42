// The RAR filter transforms and the virtual machine called directly: the
// built-in programs' edge cases, and interpreted programs assembled here.
#include "codecs/rar/rar_vm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/rar/rar_filters.h"
#include "support/direct_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Most significant bit first, as the machine reads its code.
class Bits {
public:
    void put(uint32_t v, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) {
            acc_ = acc_ << 1 | ((v >> i) & 1);
            if (++nacc_ == 8) {
                out_.push_back(static_cast<uint8_t>(acc_));
                acc_ = nacc_ = 0;
            }
        }
    }
    Bytes finish() {
        if (nacc_) put(0, 8 - nacc_);
        return out_;
    }

private:
    Bytes out_;
    uint32_t acc_ = 0, nacc_ = 0;
};

// Program assembler: the operand forms and opcodes the tests use.
class Program {
public:
    Program() { b_.put(0, 1); }  // no static data
    void op(uint32_t code) {
        if (code < 8) b_.put(code, 4);
        else b_.put(code + 24, 6);
    }
    void byte_mode(bool on) { b_.put(on, 1); }
    void reg(uint32_t r) { b_.put(8 | r, 4); }
    void mem_reg(uint32_t r) { b_.put(0x10 | r, 6); }  // [Rr]
    void imm_byte(uint32_t v) { b_.put(v & 0xFF, 10); }
    void imm(uint32_t v) {  // a 32-bit immediate
        b_.put(0, 2);
        b_.put(3, 2);
        b_.put(v >> 16, 16);
        b_.put(v & 0xFFFF, 16);
    }
    void jump_back(uint32_t k) {  // k commands back, 1 <= k <= 8
        b_.put(0, 2);
        b_.put(0, 2);
        b_.put(16 - k, 4);
    }
    Bytes code() {
        Bytes body = b_.finish();
        uint8_t x = 0;
        for (uint8_t c : body) x ^= c;
        body.insert(body.begin(), x);
        return body;
    }

private:
    Bits b_;
};

uint32_t get32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

class RarVm : public ulmtest::DirectTest {
protected:
    std::vector<uint8_t> mem_ = std::vector<uint8_t>(RARVM_ALLOC);
    rarvm_t vm_{mem_.data(), {}, 0};
    // Places the block and the global area's fixed part as the decoder does.
    void load(const Bytes& block) {
        std::fill(mem_.begin(), mem_.end(), 0);
        std::memcpy(mem_.data(), block.data(), block.size());
        uint8_t* g = mem_.data() + RARVM_GLOBAL;
        uint32_t n = static_cast<uint32_t>(block.size());
        std::memcpy(g + 0x1C, &n, 4);
    }
    Bytes output(uint32_t pos, uint32_t len) { return Bytes(mem_.begin() + pos, mem_.begin() + pos + len); }
};

TEST_F(RarVm, InterpretedProgramRunsOverTheBlock) {
    // L: XOR byte [R0], 0x55; INC R0; CMP R0, R4; JB L
    Program p;
    p.op(9), p.byte_mode(true), p.mem_reg(0), p.imm_byte(0x55);
    p.op(6), p.byte_mode(false), p.reg(0);
    p.op(1), p.byte_mode(false), p.reg(0), p.reg(4);
    p.op(15), p.jump_back(3);
    Bytes code = p.code();
    rarvm_prog_t prog;
    ASSERT_EQ(rarvm_prepare(&prog, code.data(), static_cast<uint32_t>(code.size()), &ctx_), PumpStatus::Ok);
    EXPECT_EQ(prog.kind, RARVM_NONE);
    Bytes block = {1, 2, 3, 0x55, 0xAA, 0};
    load(block);
    uint32_t r[7] = {0, 0, 0, RARVM_GLOBAL, static_cast<uint32_t>(block.size()), 0, 0};
    uint64_t budget = 1000;
    uint32_t pos = 9, len = 9;
    rarvm_execute(&vm_, &prog, r, &budget, &pos, &len);
    EXPECT_EQ(pos, 0u);
    ASSERT_EQ(len, block.size());
    EXPECT_EQ(output(pos, len), (Bytes{0x54, 0x57, 0x56, 0x00, 0xFF, 0x55}));
    EXPECT_LT(budget, 1000u);
    EXPECT_EQ(prog.kind, RARVM_NONE);
    rarvm_prog_free(&prog, &ctx_);
}

TEST_F(RarVm, ByteFormsChangeOnlyTheLowByte) {
    // MOV R1, 0x1FF; INC byte R1; MOV R2, 0x100; DEC byte R2; MOV [R0], R1; MOV R0, 4; MOV [R0], R2
    Program p;
    p.op(0), p.byte_mode(false), p.reg(1), p.imm(0x1FF);
    p.op(6), p.byte_mode(true), p.reg(1);
    p.op(0), p.byte_mode(false), p.reg(2), p.imm(0x100);
    p.op(7), p.byte_mode(true), p.reg(2);
    p.op(0), p.byte_mode(false), p.mem_reg(0), p.reg(1);  // R0 = 0: the block's first word
    p.op(0), p.byte_mode(false), p.reg(0), p.imm(4);
    p.op(0), p.byte_mode(false), p.mem_reg(0), p.reg(2);
    Bytes code = p.code();
    rarvm_prog_t prog;
    ASSERT_EQ(rarvm_prepare(&prog, code.data(), static_cast<uint32_t>(code.size()), &ctx_), PumpStatus::Ok);
    load(Bytes(8, 0));
    uint32_t r[7] = {0, 0, 0, RARVM_GLOBAL, 8, 0, 0};
    uint64_t budget = 100;
    uint32_t pos = 0, len = 0;
    rarvm_execute(&vm_, &prog, r, &budget, &pos, &len);
    EXPECT_EQ(get32(mem_.data()), 0x100u);      // 0x1FF with its low byte incremented
    EXPECT_EQ(get32(mem_.data() + 4), 0x1FFu);  // 0x100 with its low byte decremented
    rarvm_prog_free(&prog, &ctx_);
}

TEST_F(RarVm, ARunPastItsBudgetDisablesTheProgram) {
    Program q;  // L: NOP; JMP L
    q.op(39);
    q.op(8), q.jump_back(1);
    Bytes code = q.code();
    rarvm_prog_t prog;
    ASSERT_EQ(rarvm_prepare(&prog, code.data(), static_cast<uint32_t>(code.size()), &ctx_), PumpStatus::Ok);
    Bytes block = {9, 8, 7};
    load(block);
    uint32_t r[7] = {0, 0, 0, RARVM_GLOBAL, 3, 0, 0};
    uint64_t budget = 5000;
    uint32_t pos = 1, len = 1;
    rarvm_execute(&vm_, &prog, r, &budget, &pos, &len);
    EXPECT_EQ(budget, 0u);
    EXPECT_EQ(prog.kind, RARVM_RETURN);
    // The output is the block the global area names: here the input, untouched.
    EXPECT_EQ(output(pos, len), block);
    budget = 5000;
    rarvm_execute(&vm_, &prog, r, &budget, &pos, &len);
    EXPECT_EQ(budget, 5000u);  // a disabled program costs nothing
    rarvm_prog_free(&prog, &ctx_);
}

TEST_F(RarVm, WrongCheckByteGivesAProgramThatDoesNothing) {
    Program p;
    p.op(39);
    Bytes code = p.code();
    code[0] ^= 1;
    rarvm_prog_t prog;
    ASSERT_EQ(rarvm_prepare(&prog, code.data(), static_cast<uint32_t>(code.size()), &ctx_), PumpStatus::Ok);
    EXPECT_EQ(prog.kind, RARVM_RETURN);
    rarvm_prog_free(&prog, &ctx_);
    EXPECT_NE(rarvm_prepare(&prog, code.data(), 0, &ctx_), PumpStatus::Ok);
}

TEST_F(RarVm, BuiltinUpperCase) {
    rarvm_prog_t prog{};
    prog.kind = RARVM_UPCASE;
    Bytes block = {'x', 2, 'a', 2, 2, 'b'};
    load(block);
    uint32_t r[7] = {0, 0, 0, RARVM_GLOBAL, static_cast<uint32_t>(block.size()), 0, 0};
    uint64_t budget = 0;
    uint32_t pos = 0, len = 0;
    rarvm_execute(&vm_, &prog, r, &budget, &pos, &len);
    EXPECT_EQ(pos, block.size());
    EXPECT_EQ(output(pos, len), (Bytes{'x', 'A', 2, 'b'}));
}

TEST_F(RarVm, BuiltinDeltaInterleavesChannels) {
    rarvm_prog_t prog{};
    prog.kind = RARVM_DELTA;
    // Three channels of three bytes each, stored channel after channel.
    Bytes block = {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 1, 1, 1};
    load(block);
    uint32_t r[7] = {3, 0, 0, RARVM_GLOBAL, 9, 0, 0};
    uint64_t budget = 0;
    uint32_t pos = 0, len = 0;
    rarvm_execute(&vm_, &prog, r, &budget, &pos, &len);
    EXPECT_EQ(pos, 9u);
    EXPECT_EQ(output(pos, len), (Bytes{1, 2, 0xFF, 2, 2, 0xFE, 3, 2, 0xFD}));
    // No channels: the filter refuses and leaves the block as it was.
    load(block);
    r[0] = 0;
    prog.kind = RARVM_DELTA;
    rarvm_execute(&vm_, &prog, r, &budget, &pos, &len);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(output(pos, len), block);
}

// A block copied into memory stops at its top: nothing lands in the four
// guard bytes behind it, and an offset at or above the top copies nothing.
TEST_F(RarVm, SetMemoryKeepsBelowTheTop) {
    rarvm_t vm{};
    ASSERT_EQ(rarvm_create(&vm, &ctx_), PumpStatus::Ok);
    uint8_t* made = vm.mem;
    ASSERT_EQ(rarvm_create(&vm, &ctx_), PumpStatus::Ok);
    EXPECT_EQ(vm.mem, made);  // a machine keeps the memory it has
    const Bytes src = {1, 2, 3, 4, 5, 6};
    struct Case {
        uint32_t offset;
        Bytes expect;  // memory from offset on, guard bytes included
    } cases[] = {
        {0, {1, 2, 3, 4, 5, 6}},
        {RARVM_MEMORY - 2, {1, 2, 0, 0, 0, 0}},
        {RARVM_MEMORY, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::memset(vm.mem, 0, RARVM_ALLOC);
        rarvm_set_memory(&vm, c.offset, src.data(), static_cast<uint32_t>(src.size()));
        EXPECT_EQ(Bytes(vm.mem + c.offset, vm.mem + c.offset + c.expect.size()), c.expect) << c.offset;
    }
    rarvm_free(&vm, &ctx_);
    EXPECT_EQ(vm.mem, nullptr);
}

TEST(RarFilters, X86NeedsFiveBytesAndConvertsAbsoluteCalls) {
    Bytes four = {0xE8, 1, 2, 3};
    Bytes copy = four;
    rar_filter_x86(copy.data(), 4, 0, false, false);
    EXPECT_EQ(copy, four);
    // A call at offset 0 with absolute target 0x105 becomes relative 0x100
    // (the operand's position, 1, plus the file offset, 4).
    Bytes call = {0xE8, 0x05, 0x01, 0, 0, 0x90};
    rar_filter_x86(call.data(), 6, 4, false, false);
    EXPECT_EQ(call, (Bytes{0xE8, 0x00, 0x01, 0, 0, 0x90}));
    // Jumps only with the E8E9 form.
    Bytes jump = {0xE9, 0x05, 0x01, 0, 0, 0x90};
    rar_filter_x86(jump.data(), 6, 4, false, false);
    EXPECT_EQ(jump[1], 0x05);
    rar_filter_x86(jump.data(), 6, 4, true, false);
    EXPECT_EQ(jump[1], 0x00);
}

TEST(RarFilters, RgbRefusesImpossibleImages) {
    Bytes in(12, 1), out(12, 0);
    EXPECT_FALSE(rar_filter_rgb(in.data(), out.data(), 12, 13, 0));  // wider than the data
    EXPECT_FALSE(rar_filter_rgb(in.data(), out.data(), 12, 6, 3));   // no such colour
    EXPECT_FALSE(rar_filter_rgb(in.data(), out.data(), 2, 1, 0));    // not one pixel
    EXPECT_TRUE(rar_filter_rgb(in.data(), out.data(), 12, 6, 0));
}

}  // namespace
