/* The firmware's writable data in sections of their own in every host
   program that runs it, bounded by symbols: the native target's idle proof
   compares exactly this memory. Added to the default script.

   The host build gives every firmware object a section of its own
   (-fdata-sections), so that what the compiler adds beside the firmware's
   variables can be kept out of the bounds. zorilan_fw_fixed takes, before
   the bounded section can: constant objects with relocations (.data.rel.ro:
   type information, tables of procedures) and the compiler's unnamed
   objects (.data..L*, .data.__unnamed_*: the sanitizers' descriptors of
   source places, types and globals, which their runtime writes only while
   it reports a fault, and a fault ends the run). None of it is written while
   the firmware runs, and in a sanitizer build it is most of the bytes. */
SECTIONS
{
  zorilan_fw_fixed : {
    *libfw_*.a:*(.data.rel.ro .data.rel.ro.* .data..L* .data.__unnamed_*)
  }
  zorilan_fw_data : {
    zorilan_fw_data_begin = .;
    *libfw_*.a:*(.data .data.*)
    zorilan_fw_data_end = .;
  }
}
INSERT BEFORE .data;
/* The frame memory (the pool of frame buffers) is most of the bytes and
   changes only when a frame is taken, built or given back: it lies on
   pages of its own, which the idle proof can write-protect while they stay
   unchanged. */
SECTIONS
{
  zorilan_fw_pages (NOLOAD) : ALIGN(4096) {
    zorilan_fw_pages_begin = .;
    *libfw_ipmemservice.a:*(.bss .bss.* COMMON)
    . = ALIGN(4096);
    zorilan_fw_pages_end = .;
  }
  zorilan_fw_bss (NOLOAD) : {
    zorilan_fw_bss_begin = .;
    *libfw_*.a:*(.bss .bss.* COMMON)
    zorilan_fw_bss_end = .;
  }
}
INSERT BEFORE .bss;
