/* The test chip of the core's unit tests: 256 KB flash at 0, 64 KB RAM at 0x20000000. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 64K
}
ENTRY(reset_handler)
SECTIONS
{
    .vectors : { KEEP(*(.vectors)) } > FLASH
    /* Where a K66F image has its flash configuration field: zeros, which on a K66F would
     * secure the chip, so that the K66F refuses this image whatever the code grows to. */
    .not_k66f 0x400 : { KEEP(*(.not_k66f)) } > FLASH
    .text : { *(.text*) *(.rodata*) } > FLASH
    .data : { *(.data*) } > RAM AT > FLASH
    .bss (NOLOAD) : { __bss_start__ = .; *(.bss*) *(COMMON) . = ALIGN(4); __bss_end__ = .; } > RAM
    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
    __process_stack_top = ORIGIN(RAM) + LENGTH(RAM) - 8K;
}
