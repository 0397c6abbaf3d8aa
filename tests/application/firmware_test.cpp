// The car's own main() on the virtual board, in virtual time: start-up, the control cycle and
// its timing, the telemetry cadence and the drive, all read from what leaves the pins.
//
// The camera sees a synthetic track (a bright floor with two dark lines) through a sensor model
// that follows CLK and SI; the keypad's ladder is an analog source on its pin. Work times are
// set through the board's conversion costs: the keypad source can make one cycle's keypad
// conversion as long as a test needs, and the camera source one pixel's conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "Config.h"
#include "car_bench.h"
#include "mbed.h"
#include "vboard/board.h"

int rovik_firmware_main();

namespace {

using app_test::HighPhase;
using app_test::Keypad;
using app_test::LineScanSensor;
using app_test::Stripe;
using app_test::track;
using vboard::RunStop;

const std::string kStartText = "Initialize camera(0)\n";
constexpr uint64_t kByteUs = vboard::serial_byte_time_us(115200);
// The serial port's transmitter sends one idle character when it is enabled; then the start-up
// text's 21 bytes; the text ends, and the telemetry timer starts, after them.
constexpr uint64_t kIdleUs = kByteUs;
constexpr uint64_t kTextEndUs = kIdleUs + 21 * kByteUs;
constexpr uint64_t kFrameUs = 8 * kByteUs;
constexpr uint64_t kCycleUs = 20000;
// One scan: the exposure of the camera record and 128 conversions.
constexpr uint64_t kScanUs = 4000 + 128 * app_test::kAdcUs;

// Borders at 36 and 92: the midpoint lies on the centre index, road error 0.
const rovik::Image kCentred = track(40000, {Stripe{36, 4, 10000}, Stripe{92, 4, 10000}});

// The firmware booted on a fresh board with a camera scene and a keypad.
struct Car {
    vboard::Board board;
    LineScanSensor sensor;
    Keypad keypad;

    explicit Car(
        LineScanSensor::Scene scene,
        Keypad::Reading reading = [](uint32_t) { return app_test::kNoKey; },
        Keypad::Cost keypad_cost = nullptr, LineScanSensor::ConversionCost camera_cost = nullptr)
        : sensor(board, std::move(scene), std::move(camera_cost)),
          keypad(board, std::move(reading), std::move(keypad_cost)) {
        board.record_pin_changes(true);
        board.boot(&rovik_firmware_main);
    }

    void run_until(uint64_t t_us) {
        ASSERT_EQ(board.run_until(t_us), RunStop::kDeadline) << board.fatal_message();
    }

    // Start of control cycle `cycle` (from 1): its keypad conversion follows the loop timer's
    // restart at once.
    uint64_t cycle_start(uint32_t cycle) const { return keypad.times().at(cycle - 1); }

    // End of the cycle's work: the last clock edge of its readout pass; the steering and drive
    // arithmetic after it takes no time.
    uint64_t work_end(uint32_t cycle) const {
        return app_test::camera_passes(board).at(app_test::readout_pass(cycle)).last_clk_fall_us;
    }

    // Start pulse of the cycle's scan (its clock-only pass).
    uint64_t scan_start(uint32_t cycle) const {
        return app_test::camera_passes(board).at(2 * cycle).si_rise_us;
    }

    // The serial bytes after the start-up text.
    std::vector<vboard::SerialByte> telemetry() const {
        const auto& all = board.serial_bytes();
        return std::vector<vboard::SerialByte>(all.begin() + kStartText.size(), all.end());
    }
};

// The bench's pins are the board configuration's.
namespace k66f = rovik::kestro::k66f::config;
static_assert(k66f::CAMERA1.analog_out == app_test::kCameraAout &&
                  k66f::CAMERA1.clk == app_test::kCameraClk &&
                  k66f::CAMERA1.si == app_test::kCameraSi,
              "camera pins");
static_assert(k66f::BUTTONS == app_test::kKeypad && k66f::BLUETOOTH.TX == app_test::kBluetoothTx &&
                  k66f::SERVO1.pin == app_test::kServo,
              "keypad, Bluetooth and servo pins");
static_assert(k66f::MOTOR_LEFT.pwm0 == app_test::kMotorLeft0 &&
                  k66f::MOTOR_LEFT.pwm1 == app_test::kMotorLeft1 &&
                  k66f::MOTOR_RIGHT.pwm0 == app_test::kMotorRight0 &&
                  k66f::MOTOR_RIGHT.pwm1 == app_test::kMotorRight1,
              "bridge inputs");
// The telemetry period is an int on this board and an 8-bit value on the KL25Z.
static_assert(std::is_same<decltype(k66f::SCOPIO_SEND_PERIOD_MS), const int>::value, "int");
static_assert(std::is_same<decltype(rovik::kestro::kl25z::config::SCOPIO_SEND_PERIOD_MS),
                           const uint8_t>::value,
              "uint8_t");

// ---- start-up -------------------------------------------------------------------------------

TEST(StartUp, TextIsTheFirstThingOnTheBluetoothLineAt115200) {
    Car car(app_test::scans(kCentred, {kCentred}));
    car.run_until(150000);
    EXPECT_EQ(car.board.serial_text(app_test::kBluetoothTx), kStartText) << "nothing else yet";
    const auto& bytes = car.board.serial_bytes();
    ASSERT_EQ(bytes.size(), kStartText.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(bytes[i].tx, app_test::kBluetoothTx);
        EXPECT_EQ(bytes[i].baud, 115200) << i;
        EXPECT_EQ(bytes[i].time_us, kIdleUs + i * kByteUs)
            << "back to back from power-on, after the idle character";
    }
    EXPECT_EQ(car.board.baud(app_test::kBluetoothTx), 115200);
}

TEST(StartUp, Led1IsLowAndStaysLow) {
    Car car(app_test::scans(kCentred, {kCentred}));
    car.run_until(0);
    EXPECT_TRUE(car.board.is_output(LED1));
    EXPECT_EQ(car.board.level(LED1), 0);
    car.run_until(200000);
    EXPECT_EQ(car.board.level(LED1), 0);
    EXPECT_TRUE(car.board.pin_changes(LED1).empty());
}

TEST(StartUp, ServoPulsesAre1555UsFromItsConstruction) {
    // A slow start-up scan (400 us per conversion) keeps the first cycle's steering command
    // beyond the servo's first periods.
    Car car(
        app_test::scans(kCentred, {kCentred}), [](uint32_t) { return app_test::kNoKey; }, nullptr,
        [](uint32_t pass, uint32_t) { return pass == 1 ? 400u : app_test::kAdcUs; });
    car.run_until(120000);
    const uint64_t first_command_us = car.work_end(1);
    ASSERT_GT(first_command_us, kTextEndUs + 2 * kCycleUs);

    const std::vector<HighPhase> pulses = app_test::high_phases(car.board, app_test::kServo);
    ASSERT_GE(pulses.size(), 3u);
    // The servo is built right after the text; its period runs from there.
    EXPECT_EQ(pulses[0].rise_us, kTextEndUs + kCycleUs);
    int default_pulses = 0;
    for (const HighPhase& p : pulses) {
        if (p.rise_us < first_command_us) {
            EXPECT_EQ(p.fall_us - p.rise_us, 1555u) << "pulse at " << p.rise_us;
            ++default_pulses;
        }
    }
    EXPECT_GE(default_pulses, 2);
    // The first command (road error 0): angleCenter(0) with the correction of 2 degrees.
    EXPECT_EQ(pulses[default_pulses].fall_us - pulses[default_pulses].rise_us, 1511u);
}

TEST(StartUp, MotorInputsIdleAt500UsPeriodsUntilTheFirstRegulation) {
    Car car(app_test::scans(kCentred, {kCentred}));
    // Before the servo's first period (at 21914 us) and before any regulation, only the four
    // bridge inputs' period tickers run: one start per input every 500 us, pins untouched.
    car.run_until(2000);
    const uint64_t before = car.board.events_dispatched();
    car.run_until(8000);
    EXPECT_EQ(car.board.events_dispatched() - before, 4u * 12u);

    car.run_until(100000);
    const uint64_t first_regulation_us = car.work_end(1);
    for (PinName pin : {app_test::kMotorLeft0, app_test::kMotorLeft1, app_test::kMotorRight0,
                        app_test::kMotorRight1}) {
        for (const vboard::PinChange& c : car.board.pin_changes(pin)) {
            EXPECT_GT(c.time_us, first_regulation_us) << vboard::pin_name(pin) << " idle";
        }
    }
    // From the first regulation on, the standing wheels get the regulator's start-up power,
    // 200 (100 us of every 500 us) on the forward inputs; the reverse inputs stay low.
    for (PinName pin : {app_test::kMotorLeft0, app_test::kMotorRight0}) {
        const std::vector<HighPhase> pulses = app_test::high_phases(car.board, pin);
        ASSERT_GT(pulses.size(), 100u) << vboard::pin_name(pin);
        EXPECT_EQ(pulses[0].rise_us, first_regulation_us + 500);
        for (size_t i = 0; i + 1 < pulses.size(); ++i) {
            EXPECT_EQ(pulses[i].fall_us - pulses[i].rise_us, 100u) << vboard::pin_name(pin);
            EXPECT_EQ(pulses[i + 1].rise_us - pulses[i].rise_us, 500u) << vboard::pin_name(pin);
        }
    }
    EXPECT_TRUE(car.board.pin_changes(app_test::kMotorLeft1).empty());
    EXPECT_TRUE(car.board.pin_changes(app_test::kMotorRight1).empty());
}

struct ThresholdCase {
    uint16_t first_scan_contrast;
    uint64_t first_pulse_us;   // after the first cycle's command
    uint64_t steady_pulse_us;  // from the second cycle on
};

void PrintTo(const ThresholdCase& c, std::ostream* os) {
    *os << "first scan contrast " << c.first_scan_contrast;
}

class StartUpThreshold : public ::testing::TestWithParam<ThresholdCase> {};

// The first scan's strongest step sets the threshold at 30 %: later scans show the left line
// at 5000 and the right one at 3001. With a threshold of 3000 both borders are tracked (road
// error 0, 1511 us). With 3001 the right one is lost for good (right border 128, road error 16):
// the PID asks for -52.8 degrees in the first cycle, which the servo's window holds at its
// lower end (1261 us), and for -40 from then on (1288 us).
TEST_P(StartUpThreshold, ComesFromTheFirstScanAt30Percent) {
    const ThresholdCase c = GetParam();
    const rovik::Image first =
        track(40000, {Stripe{36, 4, c.first_scan_contrast}, Stripe{92, 4, c.first_scan_contrast}});
    const rovik::Image later = track(40000, {Stripe{36, 4, 5000}, Stripe{92, 4, 3001}});
    Car car(app_test::scans(first, {later}));
    car.run_until(100000);
    ASSERT_LT(car.work_end(1), kTextEndUs + kCycleUs) << "first command before the first pulse";
    ASSERT_GT(car.work_end(2), kTextEndUs + kCycleUs) << "second command after it";
    const std::vector<HighPhase> pulses = app_test::high_phases(car.board, app_test::kServo);
    ASSERT_GE(pulses.size(), 4u);
    EXPECT_EQ(pulses[0].fall_us - pulses[0].rise_us, c.first_pulse_us);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(pulses[i].fall_us - pulses[i].rise_us, c.steady_pulse_us) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(FirstScan, StartUpThreshold,
                         ::testing::Values(ThresholdCase{10000, 1511, 1511},    // 3000
                                           ThresholdCase{10003, 1511, 1511},    // 3000.9 -> 3000
                                           ThresholdCase{10004, 1261, 1288},    // 3001.2 -> 3001
                                           ThresholdCase{12000, 1261, 1288}));  // 3600

// ---- the cycle ------------------------------------------------------------------------------

TEST(Cycle, LastsTheCyclePeriodWhenTheWorkFits) {
    Car car(app_test::scans(kCentred, {kCentred}));
    car.run_until(400000);
    // Start-up: text, then the first scan; the first cycle starts right after it.
    EXPECT_EQ(car.cycle_start(1), kTextEndUs + kScanUs);
    std::vector<uint64_t> frame_times;
    const auto telemetry = car.telemetry();
    for (size_t i = 0; i < telemetry.size(); i += 8) {
        frame_times.push_back(telemetry[i].time_us);
    }
    int cycles = 0;
    for (uint32_t k = 1; car.scan_start(k + 1) < 380000; ++k, ++cycles) {
        // The keypad is read first, then the scan starts.
        EXPECT_EQ(car.scan_start(k), car.cycle_start(k) + app_test::kAdcUs);
        const uint64_t end = car.cycle_start(k) + kCycleUs;
        const bool frame =
            std::find(frame_times.begin(), frame_times.end(), end) != frame_times.end();
        EXPECT_EQ(car.scan_start(k + 1) - car.scan_start(k), kCycleUs + (frame ? kFrameUs : 0))
            << "cycle " << k;
    }
    EXPECT_GE(cycles, 18);
}

struct WorkCase {
    uint64_t work_us;
    uint64_t wait_us;
    uint64_t cycle_us;
};

void PrintTo(const WorkCase& c, std::ostream* os) {
    *os << c.work_us << " us work";
}

class CycleWork : public ::testing::TestWithParam<WorkCase> {};

// Cycle 3's keypad conversion is made as long as it takes for the cycle's work (keypad, scan,
// steering, drive) to reach the given time. The wait is read from the pins: from the last clock
// edge of the cycle's readout (the work's end) to the next cycle's keypad conversion.
//
// The overrun counter has no output of its own (nothing in the firmware reads the count), so what
// shows on the pins is the cycle that is not padded and not shortened (20000 and 20001 us of work)
// against the one that waits (19999 us).
TEST_P(CycleWork, IsPaddedToThePeriodOrRunsOver) {
    const WorkCase c = GetParam();
    const uint32_t keypad_us = static_cast<uint32_t>(c.work_us - kScanUs);
    Car car(
        app_test::scans(kCentred, {kCentred}), [](uint32_t) { return app_test::kNoKey; },
        [keypad_us](uint32_t cycle) { return cycle == 3 ? keypad_us : app_test::kAdcUs; });
    car.run_until(140000);
    EXPECT_EQ(car.work_end(3) - car.cycle_start(3), c.work_us);
    EXPECT_EQ(car.cycle_start(4) - car.work_end(3), c.wait_us);
    EXPECT_EQ(car.cycle_start(4) - car.cycle_start(3), c.cycle_us);
    // The cycles around it are untouched.
    EXPECT_EQ(car.cycle_start(3) - car.cycle_start(2), kCycleUs);
    EXPECT_EQ(car.cycle_start(5) - car.cycle_start(4), kCycleUs);
    EXPECT_EQ(car.cycle_start(5) - car.work_end(4), kCycleUs - (kScanUs + app_test::kAdcUs))
        << "cycle 4 waits its normal time";
}

INSTANTIATE_TEST_SUITE_P(Work, CycleWork,
                         ::testing::Values(WorkCase{6193, 13807, 20000},  // the usual cycle
                                           WorkCase{19999, 1, 20000},     // waits 1 us
                                           WorkCase{20000, 0, 20000},     // overrun
                                           WorkCase{20001, 0, 20001},     // overrun
                                           WorkCase{45000, 0, 45000}));   // overrun

// ---- telemetry ------------------------------------------------------------------------------

TEST(Telemetry, FramesEveryEightCyclesAfterTheWait) {
    // Borders 40 and 100: road error 5 at 92 %, 6 at full scale; from the second cycle on the
    // PID asks for -12.5 degrees, sent as -12.
    const rovik::Image offset = track(40000, {Stripe{40, 4, 10000}, Stripe{100, 4, 10000}});
    Car car(app_test::scans(offset, {offset}));
    car.run_until(520000);
    const auto telemetry = car.telemetry();
    ASSERT_EQ(telemetry.size(), 3u * 8u);
    const std::vector<uint8_t> frame{0x80, 0x07, 0x05, 0x06, 0xFF, 0xFF, 0xFF, 0xF4};
    for (uint32_t f = 0; f < 3; ++f) {
        const uint32_t cycle = 8 * (f + 1);
        const uint64_t start = telemetry[8 * f].time_us;
        EXPECT_EQ(start, car.cycle_start(cycle) + kCycleUs) << "after cycle " << cycle << "'s wait";
        EXPECT_EQ(car.cycle_start(cycle + 1), start + kFrameUs);
        for (uint32_t b = 0; b < 8; ++b) {
            EXPECT_EQ(telemetry[8 * f + b].value, frame[b]) << "frame " << f << " byte " << b;
            EXPECT_EQ(telemetry[8 * f + b].time_us, start + b * kByteUs);
        }
    }
}

struct CadenceCase {
    uint64_t elapsed_after_cycle7_us;  // on the telemetry timer
    uint32_t first_frame_cycle;
};

void PrintTo(const CadenceCase& c, std::ostream* os) {
    *os << c.elapsed_after_cycle7_us << " us on the telemetry timer after cycle 7";
}

class TelemetryCadence : public ::testing::TestWithParam<CadenceCase> {};

// The first conversion of the start-up scan is lengthened so that the telemetry timer reads the
// given time at the end of cycle 7: a frame goes out only once it reads more than 150 ms.
TEST_P(TelemetryCadence, FirstFrameOnceMoreThan150MsHavePassed) {
    const CadenceCase c = GetParam();
    const uint32_t first_pixel_us =
        static_cast<uint32_t>(c.elapsed_after_cycle7_us - 7 * kCycleUs - kScanUs) +
        app_test::kAdcUs;
    Car car(
        app_test::scans(kCentred, {kCentred}), [](uint32_t) { return app_test::kNoKey; }, nullptr,
        [first_pixel_us](uint32_t pass, uint32_t pixel) {
            return pass == 1 && pixel == 0 ? first_pixel_us : app_test::kAdcUs;
        });
    car.run_until(250000);
    ASSERT_EQ(car.cycle_start(7) + kCycleUs - kTextEndUs, c.elapsed_after_cycle7_us);
    const auto telemetry = car.telemetry();
    ASSERT_GE(telemetry.size(), 8u);
    EXPECT_EQ(telemetry[0].time_us, car.cycle_start(c.first_frame_cycle) + kCycleUs);
}

INSTANTIATE_TEST_SUITE_P(Boundary, TelemetryCadence,
                         ::testing::Values(CadenceCase{150000, 8},    // reads 150 ms
                                           CadenceCase{150999, 8},    // still 150 ms
                                           CadenceCase{151000, 7},    // 151 ms
                                           CadenceCase{146176, 8}));  // the usual start-up

// ---- the drive ------------------------------------------------------------------------------

const PinName kMotorPins[] = {app_test::kMotorLeft0, app_test::kMotorLeft1, app_test::kMotorRight0,
                              app_test::kMotorRight1};

TEST(Drive, S1StopsBothWheels) {
    Car car(app_test::scans(kCentred, {kCentred}), [](uint32_t) { return app_test::kKeyS1; });
    car.run_until(300000);
    ASSERT_GE(car.keypad.times().size(), 14u);
    for (PinName pin : kMotorPins) {
        EXPECT_TRUE(car.board.pin_changes(pin).empty()) << vboard::pin_name(pin);
    }
}

// S1 held during cycle 4 only: its regulation already stops both wheels, and the preset stays
// at 0 after the key is released.
TEST(Drive, KeyTakesEffectInTheSameCycleAndThePresetStays) {
    Car car(app_test::scans(kCentred, {kCentred}),
            [](uint32_t cycle) { return cycle == 4 ? app_test::kKeyS1 : app_test::kNoKey; });
    car.run_until(400000);
    const uint64_t press_us = car.cycle_start(4);
    const uint64_t regulation_us = car.work_end(4);
    EXPECT_LT(press_us, car.scan_start(4)) << "the key is read before the scan";
    for (PinName pin : {app_test::kMotorLeft0, app_test::kMotorRight0}) {
        const std::vector<uint64_t> rises = car.board.change_times(pin, 1);
        ASSERT_FALSE(rises.empty());
        EXPECT_GT(rises.back(), press_us) << vboard::pin_name(pin) << " runs until then";
        // The period that starts as the cycle regulates still pulses: it began first.
        EXPECT_LE(rises.back(), regulation_us) << vboard::pin_name(pin);
        // A pulse in progress ends at its time; nothing follows.
        EXPECT_LE(car.board.pin_changes(pin).back().time_us, regulation_us + 100);
        EXPECT_EQ(car.board.level(pin), 0);
    }
    EXPECT_TRUE(car.board.pin_changes(app_test::kMotorLeft1).empty());
    EXPECT_TRUE(car.board.pin_changes(app_test::kMotorRight1).empty());
    EXPECT_GE(car.keypad.times().size(), 18u) << "many cycles after the release";
}

}  // namespace
