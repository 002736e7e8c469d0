// _sqrtfd on a core with an FPU: both register files and the FPU's
// exception flags are read back after the call through a small shim, and
// errno is watched.
#include "runtime.h"

extern "C" {
int errno; // the plain global that _sqrtfd reaches by absolute address

struct sqrtfd_registers {
  uint32_t v0, v1; // integer result registers
  uint32_t f0, f1; // floating-point result register, low and high word
  uint32_t fcsr;   // control and status: cause and sticky flags
};
/// Loads x into $f12/$f13 and a known pattern into $f0/$f1, clears the
/// FPU's flags, calls _sqrtfd, and stores $2, $3, $f0, $f1 and the FCSR.
void call_sqrtfd(uint32_t x_low, uint32_t x_high, uint32_t f0_low, uint32_t f0_high,
                 sqrtfd_registers *out);
/// The square-root instruction's own result for x, and the flags it sets.
void sqrt_instruction(uint32_t x_low, uint32_t x_high, sqrtfd_registers *out);
}

asm(R"(
	.text
	.set	push
	.set	noreorder
	.globl	call_sqrtfd
	.type	call_sqrtfd, @function
call_sqrtfd:
	addiu	$sp, $sp, -24
	sw	$ra, 20($sp)
	lw	$8, 40($sp)
	sw	$8, 16($sp)
	mtc1	$4, $f12
	mtc1	$5, $f13
	mtc1	$6, $f0
	mtc1	$7, $f1
	jal	_sqrtfd
	 ctc1	$0, $31
	cfc1	$10, $31
	lw	$8, 16($sp)
	sw	$2, 0($8)
	sw	$3, 4($8)
	mfc1	$9, $f0
	sw	$9, 8($8)
	mfc1	$9, $f1
	sw	$9, 12($8)
	sw	$10, 16($8)
	lw	$ra, 20($sp)
	jr	$ra
	 addiu	$sp, $sp, 24
	.size	call_sqrtfd, . - call_sqrtfd

	.globl	sqrt_instruction
	.type	sqrt_instruction, @function
sqrt_instruction:
	mtc1	$4, $f2
	mtc1	$5, $f3
	ctc1	$0, $31
	sqrt.d	$f4, $f2
	cfc1	$10, $31
	mfc1	$8, $f4
	mfc1	$9, $f5
	sw	$10, 16($6)
	sw	$8, 8($6)
	sw	$9, 12($6)
	sw	$8, 0($6)
	jr	$ra
	 sw	$9, 4($6)
	.size	sqrt_instruction, . - sqrt_instruction
	.set	pop
)");

namespace {

constexpr uint32_t f0_pattern_low = 0x13572468, f0_pattern_high = 0x2468ace0;
constexpr int errno_sentinel = 12345;

struct root_case {
  const char *what;
  uint64_t x;
  uint64_t root; // 0 when only the instruction's result is known
};

// Sign bit clear: the root in both register files, errno untouched.
void check_root(const root_case &c) {
  errno = errno_sentinel;
  sqrtfd_registers got{}, insn{};
  call_sqrtfd(static_cast<uint32_t>(c.x), static_cast<uint32_t>(c.x >> 32),
              f0_pattern_low, f0_pattern_high, &got);
  sqrt_instruction(static_cast<uint32_t>(c.x), static_cast<uint32_t>(c.x >> 32), &insn);
  if (c.root != 0 || c.x == 0) {
    expect_eq(insn.v0, static_cast<uint32_t>(c.root), "instruction, low word");
    expect_eq(insn.v1, static_cast<uint32_t>(c.root >> 32), "instruction, high word");
  }
  expect_eq(got.v0, insn.v0, c.what);
  expect_eq(got.v1, insn.v1, c.what);
  expect_eq(got.f0, insn.f0, c.what);
  expect_eq(got.f1, insn.f1, c.what);
  expect_eq(got.fcsr, insn.fcsr, "flags only from the square root");
  expect_eq(static_cast<uint32_t>(errno), errno_sentinel, "errno left alone");
}

// Sign bit set: errno = 33 and the NaN with high word 0xfff80000, found
// without a floating-point compare, which would flag a NaN as invalid.
void check_negative(const char *what, uint64_t x) {
  errno = errno_sentinel;
  sqrtfd_registers got{};
  call_sqrtfd(static_cast<uint32_t>(x), static_cast<uint32_t>(x >> 32), f0_pattern_low,
              f0_pattern_high, &got);
  expect_eq(got.v1, 0xfff80000, what);
  expect_eq(static_cast<uint32_t>(errno), 33, what);
  expect_eq(got.fcsr, 0, "no FPU exception flag");
  // Choices of this implementation: low word 0, $f0/$f1 not written.
  expect_eq(got.v0, 0, what);
  expect_eq(got.f0, f0_pattern_low, "FPU result register untouched");
  expect_eq(got.f1, f0_pattern_high, "FPU result register untouched");
}

} // namespace

int main() {
  static const root_case roots[] = {
      {"+0.0", 0x0000000000000000, 0x0000000000000000},
      {"4.0", 0x4010000000000000, 0x4000000000000000},
      {"2.0, rounded", 0x4000000000000000, 0x3ff6a09e667f3bcd},
      {"0.25", 0x3fd0000000000000, 0x3fe0000000000000},
      {"largest finite", 0x7fefffffffffffff, 0x5fefffffffffffff},
      {"smallest subnormal", 0x0000000000000001, 0x1e60000000000000},
      {"+infinity", 0x7ff0000000000000, 0x7ff0000000000000},
      {"quiet NaN, sign clear", 0x7ff4000000000123, 0},
      {"signalling NaN, sign clear", 0x7ff8000000000001, 0},
  };
  for (const root_case &c : roots)
    check_root(c);
  // The flags read back are the emulated FPU's: the instruction on a
  // negative number raises Invalid (bit 6, and its cause bit 16).
  sqrtfd_registers flagged{};
  sqrt_instruction(0, 0xbff00000, &flagged);
  expect_eq(flagged.fcsr & 0x10040, 0x10040, "Invalid raised by sqrt.d of -1.0");

  check_negative("-0.0", 0x8000000000000000);
  check_negative("-4.0", 0xc010000000000000);
  check_negative("negative subnormal", 0x8000000000000001);
  check_negative("-infinity", 0xfff0000000000000);
  check_negative("NaN, sign set", 0xfff8000000000000);
  check_negative("NaN with payload, sign set", 0xfff4000000000abc);

  // errno is never cleared: a later root leaves the earlier report.
  errno = 0;
  sqrtfd_registers r{};
  call_sqrtfd(0, 0xbff00000, 0, 0, &r); // -1.0
  call_sqrtfd(0, 0x40100000, 0, 0, &r); // 4.0
  expect_eq(static_cast<uint32_t>(errno), 33, "errno kept after a later root");
  expect_eq(r.v1, 0x40000000, "root after a report");
  return finish("sqrtfd_test");
}
