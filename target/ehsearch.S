# _Unwind_Search_Compact_eh_hdr: finds the entry of a compact exception
# index that covers a code address, for the target's unwinder.
#
#   compact_entry_type _Unwind_Search_Compact_eh_hdr(void *pc,
#       const unsigned char *hdr, struct compact_eh_bases *bases);
#
# Index at hdr: byte 1 the encoding (passed on in bases->eh_encoding),
# bytes 4-7 the entry count (udata4, little-endian), then the entries,
# { sword fn; sword data; }, ascending by function start. A word is
# decoded (decode_index_ptr) as its own address plus the word with bit 0
# cleared, as a signed distance, wrapping modulo 2^32.
#
# Binary search: each step decodes one function start, and a second one
# (the next entry's) only when the address lies at or above the first and
# the entry is not the last candidate. bases->func and bases->entry are
# written only once an entry is chosen; tbase and dbase never.
#
# Returns 0 CET_not_found, 1 CET_FDE, 2 CET_inline, 3 CET_outline.
#
# Hand-written microMIPS: clang's microMIPS code for the same search takes
# 288 bytes with a stack frame; this leaf takes 128, touches no stack and no
# saved register, and calls nothing. decode_index_ptr (load, clear bit 0,
# add the word's address) and the count reader are written out in place.
# The assembler keeps the microMIPS branches as relocations against their
# local labels, for linker relaxation; they refer to nothing outside.

	.module	softfloat
	.set	micromips
	.set	noreorder
	.set	nomacro
	.set	noat

	.text
	.globl	_Unwind_Search_Compact_eh_hdr
	.hidden	_Unwind_Search_Compact_eh_hdr
	.type	_Unwind_Search_Compact_eh_hdr, @function
	.ent	_Unwind_Search_Compact_eh_hdr
	.align	1
# In the loop: $8 pc, $5 entries, $6 bases, $9 lo, $10 hi, $11 nrec,
# $2 mid, $3 &entries[mid], $7 its function start.
_Unwind_Search_Compact_eh_hdr:
	lbu16	$3, 1($5)
	sb	$3, 16($6)		# bases->eh_encoding
	# Count reader (udata4, base 0): four bytes at hdr + 4, any alignment.
	lwl	$2, 7($5)
	lwr	$2, 4($5)
	move	$8, $4
	addiur2	$5, $5, 8
	move	$11, $2
	move	$9, $0
	# The loop is entered through the tail of a step that found pc below
	# entries[mid], with nrec in place of mid: it sets hi = nrec - 1, and
	# its test for mid 0 (pc before the first function) tests for an empty
	# index. Either way it returns the 0 it tested, CET_not_found.
.Lbelow:
	beqz16	$2, .Lreturn
	 addiu	$10, $2, -1
.Lstep:
	# mid = (lo + hi) / 2; lo and hi are never negative here (an index of
	# 2^31 entries would not fit the address space), so a shift truncates.
	addu	$2, $9, $10
	srl16	$2, $2, 1
	sll16	$3, $2, 3
	addu16	$3, $3, $5
	lw16	$7, 0($3)
	ins	$7, $0, 0, 1
	addu16	$7, $7, $3
	sltu	$4, $8, $7
	bnez16	$4, .Lbelow
	 addiur2 $4, $3, 8		# &entries[mid + 1].fn
	beq	$2, $10, .Lchosen	# the last candidate: next start not read
	 addiu	$9, $2, 1		# lo = mid + 1; at .Lchosen, mid + 1
	# mid is not needed past here: the next start is decoded in its place.
	lw16	$2, 0($4)
	ins	$2, $0, 0, 1
	addu16	$2, $2, $4
	sltu	$2, $8, $2
	beqz16	$2, .Lstep
	# The delay slot begins the chosen entry's work (the mid == hi branch
	# comes to it too); on the way back to .Lstep, $4 is set before it is
	# read.
.Lchosen:
	 lw16	$4, 0($3)
	sw16	$7, 8($6)		# bases->func
	addiur2	$3, $3, 4		# &entries[mid].data
	andi16	$4, $4, 1
	bnez16	$4, .Lout_of_line
	 lw16	$4, 0($3)
	# Inline description: the data word itself. In the last entry the
	# value 0x015d5d01 marks the end of the covered code.
	sw16	$3, 12($6)		# bases->entry
	bne	$9, $11, .Lreturn	# mid + 1 < nrec: not the last entry
	 li16	$2, 2			# CET_inline
	lui	$7, 0x015d
	ori	$7, $7, 0x5d01
	xor16	$7, $4
	movz	$2, $0, $7
.Lreturn:
	jrc	$ra
.Lout_of_line:
	# The data word locates the description; its bit 0 tells an FDE (1,
	# CET_FDE) from an out-of-line compact entry (0, CET_outline). The bit
	# is taken out once, for the address and for the kind, 3 - 2 * bit.
	andi16	$7, $4, 1
	subu16	$4, $4, $7
	addu16	$4, $4, $3
	sw16	$4, 12($6)		# bases->entry
	li16	$2, 3
	subu16	$2, $2, $7
	subu16	$2, $2, $7
	jrc	$ra
	.size	_Unwind_Search_Compact_eh_hdr, . - _Unwind_Search_Compact_eh_hdr
	.end	_Unwind_Search_Compact_eh_hdr
