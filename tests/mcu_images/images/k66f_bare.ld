/* Bare-metal K66F test images: vectors at 0, the flash configuration field at 0x400, code and
 * constants after it; data and bss in SRAM_L, the stack at the top of SRAM_U. */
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
    .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
    .data : { __data_start = .; *(.data*) . = ALIGN(4); __data_end = .; } > SRAM AT > FLASH
    __data_load = LOADADDR(.data);
    .bss (NOLOAD) : { __bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); __bss_end = .; } > SRAM
    __stack_top = ORIGIN(SRAM) + LENGTH(SRAM);
}
