/* Kinetis K66F (MK66FN2M0VMD18): 2 MB flash at 0, 256 KB SRAM in two blocks, SRAM_L (64 KB
   below 0x20000000) and SRAM_U (192 KB from 0x20000000). Vectors at 0, the flash
   configuration field at 0x400 (read by the flash controller at reset), code after it.
   Data and bss in SRAM_L; stacks and heap in SRAM_U. */
MEMORY
{
    VECTORS (rx)      : ORIGIN = 0x00000000, LENGTH = 0x400
    FLASH_CONFIG (rx) : ORIGIN = 0x00000400, LENGTH = 0x10
    FLASH (rx)        : ORIGIN = 0x00000410, LENGTH = 2048K - 0x410
    RAM (rwx)         : ORIGIN = 0x1FFF0000, LENGTH = 64K
    STACKS (rwx)      : ORIGIN = 0x20000000, LENGTH = 192K
}

INCLUDE sections.ld
