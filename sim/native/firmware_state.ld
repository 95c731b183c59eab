/* The firmware's writable data in sections of their own in every host
   program that runs it, bounded by symbols: the native target's idle proof
   compares exactly this memory. Added to the default script. */
SECTIONS
{
  zorilan_fw_data : {
    zorilan_fw_data_begin = .;
    *libfw_*.a:*(.data .data.*)
    zorilan_fw_data_end = .;
  }
}
INSERT BEFORE .data;
SECTIONS
{
  zorilan_fw_bss (NOLOAD) : {
    zorilan_fw_bss_begin = .;
    *libfw_*.a:*(.bss .bss.* COMMON)
    zorilan_fw_bss_end = .;
  }
}
INSERT BEFORE .bss;
