/* Added to the linker's own script: the indexed tasks first in the code,
   in the order of their section names, whatever order the link-time
   code generator emitted them in; indexed_code_end marks where they end. */
SECTIONS
{
  .text.indexed : {
    KEEP(*(SORT_BY_NAME(.text.indexed.*)))
    indexed_code_end = .;
  }
}
INSERT BEFORE .text;
