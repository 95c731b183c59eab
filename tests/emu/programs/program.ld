/* Test programs: code and constants in flash, data and stacks in SRAM. */
MEMORY
{
  flash (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
  sram  (rwx) : ORIGIN = 0x40000000, LENGTH = 32K
}
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > flash
  .data : { *(.data*) } > sram AT > flash
  .bss (NOLOAD) : { *(.bss*) } > sram
}
