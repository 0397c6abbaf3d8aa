/* The FlexTimers' registers for the bare-metal images that try them, from the reference manual:
 * FTM0-FTM3 by instance, the fields the images set, and the set-up they share (clock gate,
 * MOD, a channel, the overflow flag). */
#ifndef FTM_H
#define FTM_H

#include "bare.h"

#define FTM_BASE(n) ((n) == 3u ? 0x400B9000u : 0x40038000u + 0x1000u * (n))
#define FTM_SC(n) REG32(FTM_BASE(n) + 0x00u)
#define FTM_CNT(n) REG32(FTM_BASE(n) + 0x04u)
#define FTM_MOD(n) REG32(FTM_BASE(n) + 0x08u)
#define FTM_CSC(n, ch) REG32(FTM_BASE(n) + 0x0Cu + 8u * (ch))
#define FTM_CV(n, ch) REG32(FTM_BASE(n) + 0x10u + 8u * (ch))
#define FTM_QDCTRL(n) REG32(FTM_BASE(n) + 0x80u)

#define SC_TOF 0x80u
#define SC_TOIE 0x40u
#define SC_CPWMS 0x20u
#define SC_CLKS_SYSTEM (1u << 3)
#define SC_PS_16 4u

#define CSC_CHF 0x80u
#define CSC_CHIE 0x40u
#define CSC_MSB 0x20u
#define CSC_MSA 0x10u
#define CSC_ELSB 0x08u
#define CSC_ELSA 0x04u
#define CSC_DMA 0x01u

#define QDCTRL_QUADIR 0x04u
#define QDCTRL_TOFDIR 0x02u
#define QDCTRL_QUADEN 0x01u

#define FTM0_IRQ 42u

/* FTM `n`'s clock gate: FTM0-FTM2 in SCGC6, FTM3 in SCGC3. Then the counter, stopped (SC is 0
 * from reset), counts from CNTIN (0 from reset) to `mod` once started. */
static inline void ftm_setup(unsigned n, uint32_t mod) {
    if (n == 3u) {
        SIM_SCGC3 |= 1u << 25;
    } else {
        SIM_SCGC6 |= 1u << (24u + n);
    }
    FTM_MOD(n) = mod;
}

/* Channel `ch` of FTM `n` compares at `cv`, in the mode and with the edges `csc` choose. */
static inline void ftm_channel(unsigned n, unsigned ch, uint32_t csc, uint32_t cv) {
    FTM_CV(n, ch) = cv;
    FTM_CSC(n, ch) = csc;
}

/* For an overflow interrupt's handler: TOF clears with a 0 written after a read that saw it
 * set. */
static inline void ftm_clear_tof(unsigned n) {
    const uint32_t sc = FTM_SC(n);
    FTM_SC(n) = sc & ~SC_TOF;
}

/* Starts FTM `n` with `sc` (an overflow interrupt's handler counts into `*periods`), sleeps
 * until `count` periods have gone by, then stops the counter. */
static inline void ftm_run_periods(unsigned n, uint32_t sc, volatile uint32_t* periods,
                                   uint32_t count) {
    FTM_SC(n) = sc;
    while (*periods < count) {
        __asm__ volatile("wfi");
    }
    FTM_SC(n) = 0;
}

#endif
