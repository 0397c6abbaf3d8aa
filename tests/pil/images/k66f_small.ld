/* Small K66F programs for the processor-in-the-loop tests: vectors at 0, the flash
 * configuration field at 0x400, code after it; data in SRAM_U. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 2048K
    SRAM (rwx) : ORIGIN = 0x1FFF0000, LENGTH = 256K
}
ENTRY(reset_handler)
SECTIONS
{
    .vectors : { KEEP(*(.vectors)) } > FLASH
    .flash_config 0x400 : { KEEP(*(.flash_config)) } > FLASH
    .text : { *(.text*) *(.rodata*) } > FLASH
    .bss (NOLOAD) : { *(.bss*) *(COMMON) } > SRAM
    __stack_top = ORIGIN(SRAM) + LENGTH(SRAM);
}
