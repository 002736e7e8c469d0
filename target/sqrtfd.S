# _sqrtfd: double-precision square root on the floating-point unit, for
# code built for the hard-float o32 convention, that reports an argument
# with the sign bit set through errno.
#
# In:  x in $f12/$f13 (low word, high word; 32-bit FPU registers).
# Out: the result's bit pattern in $2 (low word) and $3 (high word); when a
#      root is computed it is also left in $f0/$f1.
#
# Sign bit clear (+0.0, positives, +inf, NaNs with the sign clear): sqrt.d,
# whose own result is returned; errno is not touched.
# Sign bit set (-0.0, negatives, -inf, NaNs with the sign set): errno = 33
# (EDOM) and the NaN with high word 0xfff80000, low word 0; no root is
# computed and $f0/$f1 are left as they are.
#
# The sign is read from the high word in an integer register, so no
# floating-point compare is made and no exception flag is raised.
# errno is reached by its absolute address: it must be a plain global.

	.module	fp=32
	.module	doublefloat
	.module	hardfloat
	.gnu_attribute 4, 1
	.set	nomips16
	.set	nomicromips
	.set	noreorder
	.set	nomacro

	.text
	.globl	_sqrtfd
	.type	_sqrtfd, @function
	.ent	_sqrtfd
	.align	2
_sqrtfd:
	mfc1	$3, $f13
	bltz	$3, 1f
	 lui	$8, %hi(errno)
	sqrt.d	$f0, $f12
	mfc1	$2, $f0
	jr	$ra
	 mfc1	$3, $f1
1:	li	$9, 33
	sw	$9, %lo(errno)($8)
	lui	$3, 0xfff8
	jr	$ra
	 move	$2, $0
	.size	_sqrtfd, . - _sqrtfd
	.end	_sqrtfd
