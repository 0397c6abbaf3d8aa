// A UART, 8 data bits, no parity, one stop bit; unbuffered: each byte waits until the UART
// takes it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "hal.h"

namespace mbed {

class SerialBase {
public:
    SerialBase(PinName tx, PinName rx, int baud) : _tx(tx), _rx(rx) {
        hal::serial_init(tx, rx, baud);
    }

    SerialBase(const SerialBase&) = delete;
    SerialBase& operator=(const SerialBase&) = delete;

    void baud(int baudrate) { hal::serial_baud(_tx, baudrate); }

protected:
    PinName _tx;
    PinName _rx;
};

class Serial : public SerialBase {
public:
    static constexpr int kDefaultBaud = 9600;

    Serial(PinName tx, PinName rx, const char* name = nullptr, int baud = kDefaultBaud)
        : SerialBase(tx, rx, baud) {
        (void)name;
    }
    Serial(PinName tx, PinName rx, int baud) : SerialBase(tx, rx, baud) {}

    // Writes the low 8 bits of `c`; returns `c`.
    int putc(int c) {
        hal::serial_putc(_tx, static_cast<uint8_t>(c & 0xFF));
        return c;
    }

    int puts(const char* text) {
        int count = 0;
        for (; text[count] != '\0'; ++count) {
            putc(text[count]);
        }
        return count;
    }

    // Formats into a fixed buffer on the stack (no heap) and writes it byte by byte, without
    // line-end conversion. Output longer than the buffer is cut.
    __attribute__((format(printf, 2, 3))) int printf(const char* format, ...) {
        char buffer[kPrintfBuffer];
        va_list args;
        va_start(args, format);
        const int length = vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (length < 0) {
            return length;
        }
        const int written = length < kPrintfBuffer ? length : kPrintfBuffer - 1;
        for (int i = 0; i < written; ++i) {
            putc(static_cast<unsigned char>(buffer[i]));
        }
        return written;
    }

private:
    static constexpr int kPrintfBuffer = 128;
};

}  // namespace mbed
