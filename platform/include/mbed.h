// The platform API the car's firmware is written against: pins, analog input, tickers,
// timeouts, timers, busy waits, the serial port and critical sections.
//
// The classes are header-only and call the functions of mbed/hal.h, which each backend
// implements: the car's MCU, or the virtual board (platform/host) that tests and the
// simulator run the firmware on.
#pragma once

#include "mbed/AnalogIn.h"
#include "mbed/Callback.h"
#include "mbed/DigitalIn.h"
#include "mbed/DigitalOut.h"
#include "mbed/InterruptIn.h"
#include "mbed/PinNames.h"
#include "mbed/Serial.h"
#include "mbed/Ticker.h"
#include "mbed/Timer.h"
#include "mbed/critical.h"
#include "mbed/wait_api.h"

using mbed::AnalogIn;
using mbed::Callback;
using mbed::CriticalSectionLock;
using mbed::DigitalIn;
using mbed::DigitalOut;
using mbed::InterruptIn;
using mbed::Serial;
using mbed::SerialBase;
using mbed::Ticker;
using mbed::Timeout;
using mbed::Timer;
