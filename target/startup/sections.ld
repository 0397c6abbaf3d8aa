/* Sections of a Cortex-M4F image; included by each board's script after its MEMORY, which
   names the regions FLASH (code and constants), RAM (data and bss) and STACKS (interrupt
   stack, main thread stack, heap). */

ENTRY(Reset_Handler)

/* The board's script may set these before including this one. */
ISR_STACK_SIZE = DEFINED(ISR_STACK_SIZE) ? ISR_STACK_SIZE : 1024;
MAIN_THREAD_STACK_SIZE = DEFINED(MAIN_THREAD_STACK_SIZE) ? MAIN_THREAD_STACK_SIZE : 4096;

SECTIONS
{
    .isr_vector : ALIGN(4)
    {
        KEEP(*(.isr_vector))
    } > VECTORS

    .flash_config :
    {
        KEEP(*(.flash_config))
    } > FLASH_CONFIG

    .text : ALIGN(4)
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array))
        __preinit_array_end = .;
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH

    .data : ALIGN(4)
    {
        __data_start__ = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > RAM AT > FLASH
    __data_load__ = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start__ = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > RAM

    .stacks (NOLOAD) : ALIGN(8)
    {
        __isr_stack_start__ = .;
        . += ISR_STACK_SIZE;
        __isr_stack_top__ = .;
        __main_thread_stack_start__ = .;
        . += MAIN_THREAD_STACK_SIZE;
        __main_thread_stack_top__ = .;
    } > STACKS

    .heap (NOLOAD) : ALIGN(8)
    {
        __heap_start__ = .;
        . = ORIGIN(STACKS) + LENGTH(STACKS);
        __heap_end__ = .;
    } > STACKS

    /DISCARD/ : { *(.ARM.attributes.discard) }
}
