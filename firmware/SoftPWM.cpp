// The software PWM's callbacks and setters.
#include "SoftPWM.h"

// The pin gets its idle level, low when positive and high otherwise, before the ticker starts; the
// zero width keeps it idle until a width is set.
SoftPWM::SoftPWM(PinName _outpin, bool _positive) : pulse(_outpin) {
    pulse = _positive ? 0 : 1;
    positive = _positive;
    interval = 0.02f;
    width = 0.0f;
    start();
}

void SoftPWM::start() {
    _ticker.attach(this, &SoftPWM::TickerInterrapt, interval);
}

void SoftPWM::period(float _period) {
    // The ticker counts whole microseconds, truncated from the single-precision product.
    if (!(_period * 1000000.0f >= 1.0f) || !(_period <= MAX_SECONDS)) {
        return;
    }
    interval = _period;
    start();
}

void SoftPWM::period_us(int _period) {
    period(static_cast<float>(_period) / 1000000.0f);
}

void SoftPWM::pulsewidth(float _width) {
    // Negative and NaN widths fail both comparisons and store 0, which means no pulse.
    float stored = 0.0f;
    if (_width > MAX_SECONDS) {
        stored = MAX_SECONDS;
    } else if (_width > 0.0f) {
        stored = _width;
    }
    width = stored;
}

void SoftPWM::pulsewidth_us(int _width) {
    pulsewidth(static_cast<float>(_width) / 1000000.0f);
}

void SoftPWM::TickerInterrapt() {
    // Read once, so the test and the timeout use one value. A width longer than the interval
    // re-arms the pending end at each tick: 0.03 s in 0.02 s stays active.
    const float w = width;
    if (w <= 0.0f) {
        return;
    }
    _timeout.attach(this, &SoftPWM::end, w);
    pulse = positive ? 1 : 0;
}

void SoftPWM::end() {
    pulse = positive ? 0 : 1;
}
