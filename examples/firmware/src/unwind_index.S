/* Compact exception index of the firmware's tasks, in read-only data.
   Entries are self-relative: a word holds the distance from its own
   address to what it names, and bit 0 of the first word says how to read
   the second (0: the second is the packed description itself; 1: it
   points to an out-of-line compact entry, or to an FDE when its own bit 0
   is set). The entries must ascend by function start: they follow the
   order of the tasks' section names, which the linker script keeps. */

	.section .rodata.unwind_index, "a"
	.p2align 2
	.globl	unwind_index
unwind_index:
	.byte	1		/* format version, for the unwinder */
	.byte	0x1b		/* encoding of the descriptions: pc-relative, signed 4-byte */
	.byte	0, 0
	.4byte	(entries_end - entries) / 8
entries:
	.4byte	sensor_task - .
	.4byte	0x00010300	/* packed description: no frame */
	.4byte	control_task - . + 1
	.4byte	control_task_unwind - .
	.4byte	comms_task - . + 1
	.4byte	comms_task_fde - . + 1
	.4byte	idle_task - .
	.4byte	0x00010300
	/* Nothing covers the code from here on. */
	.4byte	indexed_code_end - .
	.4byte	0x015d5d01
entries_end:

	.p2align 2
	.globl	control_task_unwind
control_task_unwind:
	.4byte	0x00020510, 0
	.globl	comms_task_fde
comms_task_fde:
	.4byte	0x0000000c, 0
