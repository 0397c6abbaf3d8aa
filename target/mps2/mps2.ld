/* qemu's mps2-an386: 4 MB SSRAM1 at 0 (code, read-only here), 4 MB SSRAM2/3 at 0x20000000. */
MEMORY
{
    VECTORS (rx)      : ORIGIN = 0x00000000, LENGTH = 0x400
    FLASH_CONFIG (rx) : ORIGIN = 0x00000400, LENGTH = 0
    FLASH (rx)        : ORIGIN = 0x00000400, LENGTH = 4096K - 0x400
    RAM (rwx)         : ORIGIN = 0x20000000, LENGTH = 1024K
    STACKS (rwx)      : ORIGIN = 0x20100000, LENGTH = 1024K
}

/* The test image's main thread runs test code, not the car's: a roomy stack, whose high-water
   mark the image reports. */
MAIN_THREAD_STACK_SIZE = 64K;

INCLUDE sections.ld
