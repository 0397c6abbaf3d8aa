/* Start-up of the bare-metal K66F test images: the vector table (the core's exceptions and
 * the chip's 100 interrupts, each a weak handler an image overrides by defining a function of the
 * same name), the flash configuration field, and the reset handler: watchdog off, .data copied,
 * .bss cleared, then main(). An interrupt without a handler stops in default_handler. */
#include <stdint.h>

#include "bare.h"

/* The linker script supplies these symbols and only their addresses mean anything. Declaring them
   as arrays makes a bare name yield that address, where a plain uint32_t would read the memory
   there. The two end symbols are exclusive bounds: they name the first address past their section. */
extern uint32_t __stack_top[], __data_start[], __data_end[], __data_load[], __bss_start[],
    __bss_end[];
/* Each image brings its own main. The prototype lets reset_handler call it without arguments. */
int main(void);

/* Holds the core for good: the exception stays active, so code of equal or lower priority no
   longer runs, while a higher-priority exception can still preempt. The reserved-address test in
   memory_map_test.cpp ends here, its bus error having escalated to HardFault. The definition has
   to stay in this file, because an alias attribute needs its target in the same translation unit. */
void default_handler(void) {
    for (;;) {
    }
}

/* The core enters here from slot 1 of the vector table with the stack pointer already loaded from
   slot 0, so ordinary C works from the first instruction. Static variables do not hold their
   initial values until both loops below are done, so the code before main() keeps to locals and
   registers. The function is not weak, so an image cannot replace it by defining the same name. */
void reset_handler(void) {
    /* The watchdog's control register is write-protected after reset. It opens to this pair of
       keys, written in this order and within a few bus clocks of each other, so nothing may be put
       between the two stores. */
    WDOG_UNLOCK = 0xC520;
    WDOG_UNLOCK = 0xD928;
    /* Bit 0, the watchdog's enable, is clear in 0x01D2. The store must follow the unlock while the
       register is still open, and it comes before the loops so that a long copy cannot be cut
       short by a watchdog reset. */
    WDOG_STCTRLH = 0x01D2;
    /* Only the destination is bounded; the source simply keeps step with it. With __data_start at
       0x20000000 and __data_end at 0x2000000C, three words are copied; with equal bounds, none.
       The copy goes by whole words, so an end that is not a multiple of four bytes from the start
       is rounded up: the last store runs past it. */
    for (uint32_t *s = __data_load, *d = __data_start; d < __data_end;) {
        *d++ = *s++;
    }
    /* C promises that statics without an initialiser start at zero, and RAM holds no such promise
       after power-on. The section has no load image, so the zeros are written here, again by whole
       words and not at all when the section is empty. */
    for (uint32_t* d = __bss_start; d < __bss_end;) {
        *d++ = 0;
    }
    /* The result is dropped. An image that wants to report a status does so itself before
       returning, as unmodelled_peripheral.c does with bare_exit(0). */
    main();
    /* Reset left no caller to return to, so a main() that returns is caught here. This is thread
       mode, unlike default_handler, so interrupts the image left enabled are still served. */
    for (;;) {
    }
}

/* The table below refers to this name, and the linker binds it to an image's ordinary definition
   if there is one, otherwise to default_handler. A misspelt override gives no error: the slot just
   keeps the default. An override written in C++ needs extern "C" for its name to match. */
void NMI_Handler(void) __attribute__((weak, alias("default_handler")));
void HardFault_Handler(void) __attribute__((weak, alias("default_handler")));
/* This fault and the next two are disabled at reset and escalate to HardFault until the program
   enables them, so overriding one of these handlers is not enough to have it called. */
void MemManage_Handler(void) __attribute__((weak, alias("default_handler")));
void BusFault_Handler(void) __attribute__((weak, alias("default_handler")));
void UsageFault_Handler(void) __attribute__((weak, alias("default_handler")));
void SVC_Handler(void) __attribute__((weak, alias("default_handler")));
void DebugMon_Handler(void) __attribute__((weak, alias("default_handler")));
void PendSV_Handler(void) __attribute__((weak, alias("default_handler")));
void SysTick_Handler(void) __attribute__((weak, alias("default_handler")));
/* From here on the names belong to the chip's interrupts. The order of these declarations has no
   effect; the position in the table decides which interrupt calls which handler. */
void DMA0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA1_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA2_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA3_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA4_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA5_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA6_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA7_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA8_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA9_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA10_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA11_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA12_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA13_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA14_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA15_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DMA_Error_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void MCM_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void FTFE_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void Read_Collision_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void LVD_LVW_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void LLWU_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void WDOG_EWM_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void RNG_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void I2C0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void I2C1_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void SPI0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void SPI1_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void I2S0_Tx_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void I2S0_Rx_IRQHandler(void) __attribute__((weak, alias("default_handler")));
/* IRQ 30 has no name of its own, so the numbering jumps from 29 to 31 here. Receive and transmit
   share this vector, and a handler must read the status flags to tell them apart. */
void UART0_RX_TX_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void UART0_ERR_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void UART1_RX_TX_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void UART1_ERR_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void UART2_RX_TX_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void UART2_ERR_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void UART3_RX_TX_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void UART3_ERR_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void ADC0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CMP0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CMP1_IRQHandler(void) __attribute__((weak, alias("default_handler")));
/* Overflow and channel events of the timer share one vector, so a handler has to check which flag
   is set and clear it, or the interrupt is taken again on return. */
void FTM0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void FTM1_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void FTM2_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CMT_IRQHandler(void) __attribute__((weak, alias("default_handler")));
/* The alarm comes here and the seconds tick has the next vector. At equal priority the lower
   number is served first, which fits the order lptmr_rtc_test.cpp expects when one increment
   raises both: "alarm 1700000003" before "second 1700000003". */
void RTC_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void RTC_Seconds_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void PIT0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void PIT1_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void PIT2_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void PIT3_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void PDB0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void USB0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void USBDCD_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DAC0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void MCG_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void LPTMR0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
/* All pins of a port share its vector, so a handler finds the pin from the port's interrupt flags. */
void PORTA_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void PORTB_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void PORTC_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void PORTD_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void PORTE_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void SWI_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void SPI2_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void UART4_RX_TX_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void UART4_ERR_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CMP2_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void FTM3_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void DAC1_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void ADC1_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void I2C2_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CAN0_ORed_Message_buffer_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CAN0_Bus_Off_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CAN0_Error_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CAN0_Tx_Warning_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CAN0_Rx_Warning_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CAN0_Wake_Up_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void SDHC_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void ENET_1588_Timer_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void ENET_Transmit_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void ENET_Receive_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void ENET_Error_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void LPUART0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void TSI0_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void TPM1_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void TPM2_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void USBHSDCD_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void I2C3_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CMP3_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void USBHS_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CAN1_ORed_Message_buffer_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CAN1_Bus_Off_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CAN1_Error_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CAN1_Tx_Warning_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CAN1_Rx_Warning_IRQHandler(void) __attribute__((weak, alias("default_handler")));
void CAN1_Wake_Up_IRQHandler(void) __attribute__((weak, alias("default_handler")));

/* The core finds handlers by position: IRQ n sits in slot 16 + n, so UART0_RX_TX at IRQ 31 is slot
   47, byte offset 0xBC, and IRQ 99 is slot 115, the last of 116. Removing or inserting an entry
   shifts every later handler to the wrong interrupt. Slot 0 is the initial stack pointer, not a
   function, hence the cast; the zeros fill slots the core reserves. No C code refers to the table,
   so "used" keeps the compiler from dropping it, and the section name lets the linker script place
   it. */
__attribute__((section(".vectors"), used)) void (*const vectors[116])(void) = {
    (void (*)(void))__stack_top,
    reset_handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    0,
    0,
    0,
    0,
    SVC_Handler,
    DebugMon_Handler,
    0,
    PendSV_Handler,
    SysTick_Handler,
    DMA0_IRQHandler, /* IRQ 0 */
    DMA1_IRQHandler, /* IRQ 1 */
    DMA2_IRQHandler, /* IRQ 2 */
    DMA3_IRQHandler, /* IRQ 3 */
    DMA4_IRQHandler, /* IRQ 4 */
    DMA5_IRQHandler, /* IRQ 5 */
    DMA6_IRQHandler, /* IRQ 6 */
    DMA7_IRQHandler, /* IRQ 7 */
    DMA8_IRQHandler, /* IRQ 8 */
    DMA9_IRQHandler, /* IRQ 9 */
    DMA10_IRQHandler, /* IRQ 10 */
    DMA11_IRQHandler, /* IRQ 11 */
    DMA12_IRQHandler, /* IRQ 12 */
    DMA13_IRQHandler, /* IRQ 13 */
    DMA14_IRQHandler, /* IRQ 14 */
    DMA15_IRQHandler, /* IRQ 15 */
    DMA_Error_IRQHandler, /* IRQ 16 */
    MCM_IRQHandler, /* IRQ 17 */
    FTFE_IRQHandler, /* IRQ 18 */
    Read_Collision_IRQHandler, /* IRQ 19 */
    LVD_LVW_IRQHandler, /* IRQ 20 */
    LLWU_IRQHandler, /* IRQ 21 */
    WDOG_EWM_IRQHandler, /* IRQ 22 */
    RNG_IRQHandler, /* IRQ 23 */
    I2C0_IRQHandler, /* IRQ 24 */
    I2C1_IRQHandler, /* IRQ 25 */
    SPI0_IRQHandler, /* IRQ 26 */
    SPI1_IRQHandler, /* IRQ 27 */
    I2S0_Tx_IRQHandler, /* IRQ 28 */
    I2S0_Rx_IRQHandler, /* IRQ 29 */
    default_handler, /* IRQ 30 */
    UART0_RX_TX_IRQHandler, /* IRQ 31 */
    UART0_ERR_IRQHandler, /* IRQ 32 */
    UART1_RX_TX_IRQHandler, /* IRQ 33 */
    UART1_ERR_IRQHandler, /* IRQ 34 */
    UART2_RX_TX_IRQHandler, /* IRQ 35 */
    UART2_ERR_IRQHandler, /* IRQ 36 */
    UART3_RX_TX_IRQHandler, /* IRQ 37 */
    UART3_ERR_IRQHandler, /* IRQ 38 */
    ADC0_IRQHandler, /* IRQ 39 */
    CMP0_IRQHandler, /* IRQ 40 */
    CMP1_IRQHandler, /* IRQ 41 */
    FTM0_IRQHandler, /* IRQ 42 */
    FTM1_IRQHandler, /* IRQ 43 */
    FTM2_IRQHandler, /* IRQ 44 */
    CMT_IRQHandler, /* IRQ 45 */
    RTC_IRQHandler, /* IRQ 46 */
    RTC_Seconds_IRQHandler, /* IRQ 47 */
    PIT0_IRQHandler, /* IRQ 48 */
    PIT1_IRQHandler, /* IRQ 49 */
    PIT2_IRQHandler, /* IRQ 50 */
    PIT3_IRQHandler, /* IRQ 51 */
    PDB0_IRQHandler, /* IRQ 52 */
    USB0_IRQHandler, /* IRQ 53 */
    USBDCD_IRQHandler, /* IRQ 54 */
    default_handler, /* IRQ 55 */
    DAC0_IRQHandler, /* IRQ 56 */
    MCG_IRQHandler, /* IRQ 57 */
    LPTMR0_IRQHandler, /* IRQ 58 */
    PORTA_IRQHandler, /* IRQ 59 */
    PORTB_IRQHandler, /* IRQ 60 */
    PORTC_IRQHandler, /* IRQ 61 */
    PORTD_IRQHandler, /* IRQ 62 */
    PORTE_IRQHandler, /* IRQ 63 */
    SWI_IRQHandler, /* IRQ 64 */
    SPI2_IRQHandler, /* IRQ 65 */
    UART4_RX_TX_IRQHandler, /* IRQ 66 */
    UART4_ERR_IRQHandler, /* IRQ 67 */
    default_handler, /* IRQ 68 */
    default_handler, /* IRQ 69 */
    CMP2_IRQHandler, /* IRQ 70 */
    FTM3_IRQHandler, /* IRQ 71 */
    DAC1_IRQHandler, /* IRQ 72 */
    ADC1_IRQHandler, /* IRQ 73 */
    I2C2_IRQHandler, /* IRQ 74 */
    CAN0_ORed_Message_buffer_IRQHandler, /* IRQ 75 */
    CAN0_Bus_Off_IRQHandler, /* IRQ 76 */
    CAN0_Error_IRQHandler, /* IRQ 77 */
    CAN0_Tx_Warning_IRQHandler, /* IRQ 78 */
    CAN0_Rx_Warning_IRQHandler, /* IRQ 79 */
    CAN0_Wake_Up_IRQHandler, /* IRQ 80 */
    SDHC_IRQHandler, /* IRQ 81 */
    ENET_1588_Timer_IRQHandler, /* IRQ 82 */
    ENET_Transmit_IRQHandler, /* IRQ 83 */
    ENET_Receive_IRQHandler, /* IRQ 84 */
    ENET_Error_IRQHandler, /* IRQ 85 */
    LPUART0_IRQHandler, /* IRQ 86 */
    TSI0_IRQHandler, /* IRQ 87 */
    TPM1_IRQHandler, /* IRQ 88 */
    TPM2_IRQHandler, /* IRQ 89 */
    USBHSDCD_IRQHandler, /* IRQ 90 */
    I2C3_IRQHandler, /* IRQ 91 */
    CMP3_IRQHandler, /* IRQ 92 */
    USBHS_IRQHandler, /* IRQ 93 */
    CAN1_ORed_Message_buffer_IRQHandler, /* IRQ 94 */
    CAN1_Bus_Off_IRQHandler, /* IRQ 95 */
    CAN1_Error_IRQHandler, /* IRQ 96 */
    CAN1_Tx_Warning_IRQHandler, /* IRQ 97 */
    CAN1_Rx_Warning_IRQHandler, /* IRQ 98 */
    CAN1_Wake_Up_IRQHandler, /* IRQ 99 */
};

/* Backdoor key, FPROT, FSEC 0xFE (unsecured, mass erase allowed), FOPT, FEPROT, FDPROT. */
__attribute__((section(".flash_config"), used)) const uint8_t flash_config[16] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF,
};
