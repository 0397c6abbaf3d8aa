// A pulse-width-modulated output on any digital pin, timed by the microsecond ticker.
//
// A periodic Ticker starts every period and switches the pin to its active level; a one-shot
// Timeout, armed anew at each period start, returns it to the idle level once the pulse width
// has passed. Period and width are kept in float seconds; the microsecond setters convert to
// seconds in single precision, and the platform truncates back to whole microseconds, so a few
// widths come out 1 us short (247 us gives 246 us pulses).
#pragma once

#include "mbed.h"

class SoftPWM {
public:
    // Takes the pin at its idle level (low when `_positive`, high otherwise) and starts the
    // period ticker at 0.02 s with width 0: no pulses until a width is set.
    SoftPWM(PinName _outpin, bool _positive);

    SoftPWM(const SoftPWM&) = delete;
    SoftPWM& operator=(const SoftPWM&) = delete;

    // Attaches the period ticker anew: the next period starts one period from now. A pulse in
    // progress keeps its scheduled end.
    void start();
    // Sets the period in seconds and restarts it (see start()). A period that comes to less than
    // one whole microsecond, above MAX_SECONDS, or not a number is ignored: the output keeps its
    // period and phase.
    void period(float _period);
    void period_us(int _period);
    // Sets the pulse width in seconds, taken up at the next period start. Below 0 (and NaN)
    // means 0: no pulses; widths above MAX_SECONDS are held at MAX_SECONDS.
    void pulsewidth(float _width);
    void pulsewidth_us(int _width);

    // Longest period or width, seconds: far above anything the car uses, far below the range of
    // the microsecond ticker.
    static constexpr float MAX_SECONDS = 3600.0f;

private:
    // Period start: arms the pulse end, then drives the active level. Interrupt context.
    void TickerInterrapt();
    // Pulse end: drives the idle level. Interrupt context.
    void end();

    Timeout _timeout;
    Ticker _ticker;
    DigitalOut pulse;
    bool positive;
    // Written by the main thread with one store, read at every period start.
    volatile float width;
    float interval;
};
