/* SPI0 as master talking to SPI1 as slave, and I2C0 as master talking to I2C1 as slave, over
 * jumper wires on one board (the test joins the pins). Both SPI sides work from interrupts;
 * the image prints what each side received, then an I2C write, a read and an address nobody
 * answers. */
#include "bare.h"

#define SPI_MCR(b) REG32((b) + 0x00u)
#define SPI_CTAR0(b) REG32((b) + 0x0Cu)
#define SPI_SR(b) REG32((b) + 0x2Cu)
#define SPI_RSER(b) REG32((b) + 0x30u)
#define SPI_PUSHR(b) REG32((b) + 0x34u)
#define SPI_POPR(b) REG32((b) + 0x38u)
#define SPI0 0x4002C000u
#define SPI1 0x4002D000u
#define SR_RFDF (1u << 17)

#define I2C_A1(b) REG8((b) + 0x0u)
#define I2C_F(b) REG8((b) + 0x1u)
#define I2C_C1(b) REG8((b) + 0x2u)
#define I2C_S(b) REG8((b) + 0x3u)
#define I2C_D(b) REG8((b) + 0x4u)
#define I2C0 0x40066000u
#define I2C1 0x40067000u
#define C1_IICEN 0x80u
#define C1_IICIE 0x40u
#define C1_MST 0x20u
#define C1_TX 0x10u
#define C1_TXAK 0x08u
#define S_BUSY 0x20u
#define S_IAAS 0x40u
#define S_SRW 0x04u
#define S_IICIF 0x02u
#define S_RXAK 0x01u

static volatile uint32_t master_got[2], slave_got[2];
static volatile unsigned master_n, slave_n;
static volatile uint8_t i2c_got[2];
static volatile unsigned i2c_got_n, i2c_sent_n;
static const uint8_t i2c_reply[2] = {0x5A, 0xA5};

static void print_hex8(uint32_t v) {
    const char* digits = "0123456789abcdef";
    put(digits[(v >> 4) & 0xFu]);
    put(digits[v & 0xFu]);
}

void SPI0_IRQHandler(void) {
    while (SPI_SR(SPI0) & SR_RFDF) {
        master_got[master_n++ & 1u] = SPI_POPR(SPI0);
        SPI_SR(SPI0) = SR_RFDF;
    }
}

void SPI1_IRQHandler(void) {
    while (SPI_SR(SPI1) & SR_RFDF) {
        slave_got[slave_n++ & 1u] = SPI_POPR(SPI1);
        SPI_SR(SPI1) = SR_RFDF;
    }
}

void I2C1_IRQHandler(void) {
    const uint8_t s = I2C_S(I2C1);
    I2C_S(I2C1) = S_IICIF;
    if (s & S_IAAS) {
        if (s & S_SRW) {
            I2C_C1(I2C1) = C1_IICEN | C1_IICIE | C1_TX;
            I2C_D(I2C1) = i2c_reply[i2c_sent_n++ & 1u];
        } else {
            I2C_C1(I2C1) = C1_IICEN | C1_IICIE;
            (void)I2C_D(I2C1);
        }
    } else if (I2C_C1(I2C1) & C1_TX) {
        if (s & S_RXAK) {
            I2C_C1(I2C1) = C1_IICEN | C1_IICIE;  /* the master has had enough */
            (void)I2C_D(I2C1);
        } else {
            I2C_D(I2C1) = i2c_reply[i2c_sent_n++ & 1u];
        }
    } else {
        i2c_got[i2c_got_n++ & 1u] = I2C_D(I2C1);
    }
}

static void i2c_wait(void) {
    while ((I2C_S(I2C0) & S_IICIF) == 0) {
    }
    I2C_S(I2C0) = S_IICIF;
}

static void i2c_stop(void) {
    I2C_C1(I2C0) = C1_IICEN;
    while (I2C_S(I2C0) & S_BUSY) {
    }
}

/* START and the address byte; returns RXAK (1: nobody answered). */
static unsigned i2c_address(uint8_t byte) {
    I2C_C1(I2C0) = C1_IICEN | C1_MST | C1_TX;
    I2C_D(I2C0) = byte;
    i2c_wait();
    return I2C_S(I2C0) & S_RXAK;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    SIM_SCGC5 |= 0x1Fu << 9;
    SIM_SCGC6 |= (1u << 12) | (1u << 13);
    SIM_SCGC4 |= (1u << 6) | (1u << 7);

    /* SPI0 master on PTD0-3: PCS0, SCK, SOUT, SIN. SPI1 slave on PTE1-4: SOUT, SCK, SIN, SS. */
    for (unsigned pin = 0; pin < 4; ++pin) {
        PORT_PCR(PORT_D, pin) = PCR_MUX(2);
        PORT_PCR(PORT_E, pin + 1) = PCR_MUX(2);
    }
    SPI_MCR(SPI1) = (1u << 11) | (1u << 10); /* slave, running, FIFOs cleared */
    SPI_CTAR0(SPI1) = 7u << 27;              /* CTAR0_SLAVE: 8-bit frames, CPOL 0, CPHA 0 */
    SPI_PUSHR(SPI1) = 0x5A;
    SPI_PUSHR(SPI1) = 0x3C;
    SPI_RSER(SPI1) = SR_RFDF;
    irq_enable(27);

    SPI_MCR(SPI0) = (1u << 31) | (1u << 16) | 1u; /* master, PCS0 idles high, halted */
    SPI_CTAR0(SPI0) = (7u << 27) | 3u;            /* 8 bits, PBR /2, BR /8: 16 bus clocks */
    SPI_RSER(SPI0) = SR_RFDF;
    irq_enable(26);
    SPI_PUSHR(SPI0) = (1u << 31) | (1u << 16) | 0xA1u; /* CONT, PCS0 */
    SPI_PUSHR(SPI0) = (1u << 27) | (1u << 16) | 0xB2u; /* EOQ, PCS0 */
    SPI_MCR(SPI0) = (1u << 31) | (1u << 16);            /* run */
    while (master_n < 2 || slave_n < 2) {
    }
    print("spi master got ");
    print_hex8(master_got[0]);
    put(' ');
    print_hex8(master_got[1]);
    print(" slave got ");
    print_hex8(slave_got[0]);
    put(' ');
    print_hex8(slave_got[1]);
    print("\r\n");

    /* I2C0 master on PTB0/PTB1, I2C1 slave (address 0x50) on PTC10/PTC11: open drain, pull-ups. */
    PORT_PCR(PORT_B, 0) = PCR_MUX(2) | 0x23u;
    PORT_PCR(PORT_B, 1) = PCR_MUX(2) | 0x23u;
    PORT_PCR(PORT_C, 10) = PCR_MUX(2) | 0x23u;
    PORT_PCR(PORT_C, 11) = PCR_MUX(2) | 0x23u;
    I2C_F(I2C0) = 0x1F; /* SCL divider 240: 250 kHz */
    I2C_C1(I2C0) = C1_IICEN;
    I2C_A1(I2C1) = 0x50u << 1;
    I2C_C1(I2C1) = C1_IICEN | C1_IICIE;
    irq_enable(25);

    const unsigned write_nak = i2c_address(0x50u << 1);
    I2C_D(I2C0) = 0x11;
    i2c_wait();
    I2C_D(I2C0) = 0x22;
    i2c_wait();
    i2c_stop();

    const unsigned read_nak = i2c_address((0x50u << 1) | 1u);
    I2C_C1(I2C0) = C1_IICEN | C1_MST; /* receive, ACK the first byte */
    (void)I2C_D(I2C0);
    i2c_wait();
    I2C_C1(I2C0) = C1_IICEN | C1_MST | C1_TXAK; /* NAK the last */
    const uint8_t r0 = I2C_D(I2C0);
    i2c_wait();
    I2C_C1(I2C0) = C1_IICEN | C1_TXAK; /* STOP before reading, so no further byte starts */
    const uint8_t r1 = I2C_D(I2C0);
    while (I2C_S(I2C0) & S_BUSY) {
    }

    const unsigned absent_nak = i2c_address(0x76u << 1);
    i2c_stop();

    print("i2c ack ");
    print_u32(write_nak);
    print_u32(read_nak);
    print(" slave got ");
    print_hex8(i2c_got[0]);
    put(' ');
    print_hex8(i2c_got[1]);
    print(" master read ");
    print_hex8(r0);
    put(' ');
    print_hex8(r1);
    print(" absent nak ");
    print_u32(absent_nak);
    print("\r\n");
    bare_exit(0);
    return 0;
}
