/* Sections of the LPC23xx image, for the chip's linker script that gives
 * the MEMORY regions FLASH, SRAM and ERAM and includes this file.
 * Flash: vectors at 0, code and constants up to 0x200, the board's settings
 * record at 0x200, then the rest of the code and constants and the image of
 * the initialised data.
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

/* The settings record has a fixed address, where the image tools find it
 * in a .bin or .hex file without symbols: past the code read protection
 * word at 0x1FC, so that no value patched into it can land there. Code and
 * constants fill the flash around it: the link runs with
 * --enable-non-contiguous-regions, which puts every input section into the
 * first of its output sections that it still fits in. */
SettingsStart = 0x00000200;
SettingsSize = 48;
MEMORY
{
  FLASH_LOW (rx)      : ORIGIN = 0x00000040, LENGTH = 0x200 - 0x40
  FLASH_SETTINGS (r)  : ORIGIN = 0x00000200, LENGTH = 48
  FLASH_CODE (rx)     : ORIGIN = 0x00000230, LENGTH = 512K - 0x230
}

SECTIONS
{
  .vectors 0x00000000 :
  {
    KEEP(*(.vectors))
  } > FLASH :flash

  /* Up to the record: what is left below it is filled with zeros, so that
   * every file of the image holds the same bytes there (and the word at
   * 0x1FC is known). */
  .lowtext :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ORIGIN(FLASH_LOW) + LENGTH(FLASH_LOW);
  } > FLASH_LOW :flash

  .settings SettingsStart :
  {
    KEEP(*(.settings))
  } > FLASH_SETTINGS :flash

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
  } > FLASH_CODE :flash

  .ARM.exidx :
  {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } > FLASH_CODE

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > SRAM AT > FLASH_CODE :data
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
ASSERT(SIZEOF(.vectors) == 0x40, "the code below the settings record starts at 0x40")
ASSERT(ADDR(.settings) == SettingsStart && SIZEOF(.settings) == SettingsSize,
       "the settings record must fill its place at 0x200")
ASSERT(ORIGIN(FLASH) == 0 && LENGTH(FLASH) == 512K, "the flash regions assume 512 KB from 0")
ASSERT(__flash_end <= BootLoaderStart, "the image overlaps the boot loader")
ASSERT((__data_load & 3) == 0, "the initialised data image must be word-aligned")
ASSERT(ADDR(.ethram) == ORIGIN(ERAM), "the EMAC area must start the Ethernet RAM")
