/* The eDMA's and the DMAMUX's registers for the bare-metal images that move data by DMA, from
 * the reference manual: the controller's registers, the transfer control descriptors (TCDs) of
 * each channel and the fields the images set. */
#ifndef EDMA_H
#define EDMA_H

#include "bare.h"

#define DMAMUX_CHCFG(n) REG8(0x40021000u + (n))
#define DMAMUX_ENBL 0x80u

#define DMA_ES REG32(0x40008004u)
#define DMA_ERQ REG32(0x4000800Cu)
#define DMA_SERQ REG8(0x4000801Bu)
#define DMA_SSRT REG8(0x4000801Du)
#define DMA_CINT REG8(0x4000801Fu)
#define DMA_ERR REG32(0x4000802Cu)

#define TCD(n, offset) (0x40009000u + 32u * (n) + (offset))
#define TCD_SADDR(n) REG32(TCD(n, 0x00))
#define TCD_SOFF(n) REG16(TCD(n, 0x04))
#define TCD_ATTR(n) REG16(TCD(n, 0x06))
#define TCD_NBYTES(n) REG32(TCD(n, 0x08))
#define TCD_SLAST(n) REG32(TCD(n, 0x0C))
#define TCD_DADDR(n) REG32(TCD(n, 0x10))
#define TCD_DOFF(n) REG16(TCD(n, 0x14))
#define TCD_CITER(n) REG16(TCD(n, 0x16))
#define TCD_DLASTSGA(n) REG32(TCD(n, 0x18))
#define TCD_CSR(n) REG16(TCD(n, 0x1C))
#define TCD_BITER(n) REG16(TCD(n, 0x1E))

#define ATTR_32BIT 0x0202u /* SSIZE and DSIZE 32-bit */
#define CITER_ELINK(ch, count) (0x8000u | (ch) << 9 | (count))
#define CSR_START 0x01u
#define CSR_INTMAJOR 0x02u
#define CSR_DREQ 0x08u
#define CSR_ESG 0x10u
#define CSR_DONE 0x80u

#endif
