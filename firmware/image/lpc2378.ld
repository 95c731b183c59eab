/* Memory of the LPC2378 (144-pin, with the external memory controller): 512 KB flash (the
 * boot loader in its top 8 KB), 32 KB SRAM, 16 KB Ethernet RAM. */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
  SRAM  (rwx) : ORIGIN = 0x40000000, LENGTH = 32K
  ERAM  (rw)  : ORIGIN = 0x7FE00000, LENGTH = 16K
}

INCLUDE lpc23xx.ld
