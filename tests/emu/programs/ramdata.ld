/* Wrong on purpose: initialised data loaded straight into SRAM, which no
   flash programmer can do. */
MEMORY
{
  flash (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
  sram  (rwx) : ORIGIN = 0x40000000, LENGTH = 32K
}
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) } > flash
  .data : { *(.data*) } > sram
}
