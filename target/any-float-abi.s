# Marks an object as using no float ABI: Tag_GNU_MIPS_ABI_FP (4) "any" (0).
# The assembler then writes fp_abi "any" into .MIPS.abiflags and no
# .gnu.attributes at all, so both linkers put the object beside soft-float
# and hard-float code alike. Only for objects without floating-point code
# or floating-point arguments: it overrides the mark of -msoft-float.
	.gnu_attribute 4, 0
