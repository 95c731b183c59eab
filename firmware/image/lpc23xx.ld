/* Sections of the LPC23xx image, for the chip's linker script that gives
 * the MEMORY regions FLASH, SRAM and ERAM and includes this file.
 * Flash: vectors at 0, code, constants, the image of the initialised data.
 * SRAM:  initialised data, zero-initialised data, data kept through a
 *        reset, then the stack area.
 * Ethernet RAM: only the EMAC descriptors and buffers (fixed addresses). */

ENTRY(Reset_Handler)
/* Segments: the flash image, the initialised data (run in SRAM, stored in
 * flash), the zeroed data and stacks, the Ethernet RAM area. */
PHDRS
{
  flash PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  ram PT_LOAD FLAGS(6);
  ethram PT_LOAD FLAGS(6);
}

/* The top 8 KB of the flash hold the chip's boot loader. */
BootLoaderStart = 0x0007E000;

SECTIONS
{
  .vectors 0x00000000 :
  {
    KEEP(*(.vectors))
  } > FLASH :flash

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.preinit_array))
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH :flash

  .ARM.exidx :
  {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } > FLASH

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > SRAM AT > FLASH :data
  __data_load = LOADADDR(.data);
  __flash_end = __data_load + SIZEOF(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > SRAM AT > SRAM :ram

  /* Kept through a reset: the start-up neither loads nor clears it. */
  .noinit (NOLOAD) : ALIGN(4)
  {
    *(.noinit .noinit.*)
  } > SRAM AT > SRAM :ram

  .stack (NOLOAD) : ALIGN(8)
  {
    KEEP(*(.stack))
  } > SRAM AT > SRAM :ram

  .ethram (NOLOAD) :
  {
    KEEP(*(.ethram))
  } > ERAM :ethram

  /* main never returns: no exit-time code or destructors. */
  /DISCARD/ :
  {
    *(.init) *(.fini) *(.fini_array*) *(.dtors*)
  }
}

ASSERT(ADDR(.vectors) == 0, "the exception vectors must be at address 0")
ASSERT(__flash_end <= BootLoaderStart, "the image overlaps the boot loader")
ASSERT((__data_load & 3) == 0, "the initialised data image must be word-aligned")
ASSERT(ADDR(.ethram) == ORIGIN(ERAM), "the EMAC area must start the Ethernet RAM")
