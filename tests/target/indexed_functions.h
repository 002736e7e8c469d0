/* The functions that indexed_functions.sh generates, as their image knows
   them. Each is compiled to assembly and assembled with index entries:
   by its call-frame information into a DWARF Frame Description Entry, or,
   where its source gives the assembler a compact description, into an
   inline or out-of-line compact entry. */
#ifndef INDEXED_FUNCTIONS_H
#define INDEXED_FUNCTIONS_H

#ifdef __cplusplus
extern "C" {
#endif

enum { indexed_fde = 1, indexed_inline = 2, indexed_outline = 3 };

struct indexed_function {
  int (*run)(int);
  /* Functions that share a number share a section. */
  unsigned section;
  unsigned char kind;
  /* The alignment its source asks for, in bytes. */
  unsigned char align;
  /* Whether it calls indexed_probe, and so has a frame. */
  unsigned char framed;
  /* The compact description given to the assembler (.cfi_fde_data) for
     the kinds inline and out-of-line; in what the assembler writes these
     bytes follow a first byte of its own. */
  unsigned char description_size;
  unsigned char description[6];
};

extern const struct indexed_function indexed_functions[];
extern const unsigned indexed_function_count;

/* Where the last call to indexed_probe returns to. */
extern void *indexed_probe_return;
int indexed_probe(int x);

#ifdef __cplusplus
}
#endif

#endif
