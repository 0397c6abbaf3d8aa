// The faults the world injects: their text form and table, and each model's fault on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mbed.h"
#include "pin_driver.h"
#include "simworld/bluetooth_receiver.h"
#include "simworld/camera_sensor.h"
#include "simworld/encoder.h"
#include "simworld/faults.h"
#include "simworld/keypad.h"
#include "simworld/scene_faults.h"
#include "simworld/servo.h"
#include "simworld/world.h"
#include "telemetry/decoder.h"
#include "vboard/board.h"

namespace {

// ---- text form and table ------------------------------------------------------------------------

TEST(FaultText, ReadsKindAndParametersAndFillsTheDefaults) {
    sim::Fault f;
    std::string error;
    ASSERT_TRUE(sim::parse_fault("glare:at_m=5.5,strength=3", &f, &error)) << error;
    EXPECT_EQ(f.kind, "glare");
    EXPECT_DOUBLE_EQ(f.get("at_m"), 5.5);
    EXPECT_DOUBLE_EQ(f.get("strength"), 3.0);
    EXPECT_DOUBLE_EQ(f.get("length_m"), 0.4);  // default
    ASSERT_TRUE(sim::parse_fault("bridge_dead:side=right", &f, &error)) << error;
    EXPECT_EQ(f.word("side"), "right");
    EXPECT_DOUBLE_EQ(f.get("side"), 1.0);
    ASSERT_TRUE(sim::parse_fault("mcu_reset", &f, &error)) << error;
    EXPECT_DOUBLE_EQ(f.get("at_s"), 3.0);
    // The text form reads back to the same fault.
    ASSERT_TRUE(sim::parse_fault("border_gap:side=right,count=4,spacing_m=0.25", &f, &error));
    sim::Fault again;
    ASSERT_TRUE(sim::parse_fault(sim::fault_text(f), &again, &error)) << error;
    EXPECT_EQ(again.values, f.values);
}

struct BadFault {
    const char* text;
    const char* message;
};

class FaultTextErrors : public ::testing::TestWithParam<BadFault> {};

TEST_P(FaultTextErrors, NameWhatIsWrong) {
    sim::Fault f;
    std::string error;
    EXPECT_FALSE(sim::parse_fault(GetParam().text, &f, &error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultTextErrors,
    ::testing::Values(
        BadFault{"lightning", "unknown fault \"lightning\" (known faults: camera_stuck,"},
        BadFault{"glare:colour=red", "glare: unknown parameter \"colour\" (its parameters: at_m,"},
        BadFault{"glare:strength=50", "glare: strength: 50 is out of range (0 to 20)"},
        BadFault{"glare:strength=much", "glare: strength: \"much\" is not a number"},
        BadFault{"glare:strength=nan", "glare: strength: \"nan\" is not a number"},
        BadFault{"bridge_dead:side=middle",
                 "bridge_dead: side: \"middle\" is not one of left or right"},
        BadFault{"glare:at_m", "glare: \"at_m\" is not a parameter setting (expected NAME=VALUE"},
        BadFault{"glare:", "glare: \"\" is not a parameter setting"},
        BadFault{"glare:at_m=1,", "glare: \"\" is not a parameter setting"}));

TEST(FaultTable, EveryDefaultLiesInItsRangeAndTheHelpNamesEveryKind) {
    const std::string help = sim::fault_help();
    for (const sim::FaultKind& kind : sim::fault_kinds()) {
        EXPECT_NE(help.find(std::string(kind.name) + ": "), std::string::npos) << kind.name;
        for (const sim::FaultParameter& p : kind.parameters) {
            EXPECT_GE(p.default_value, p.min) << kind.name << "." << p.name;
            EXPECT_LE(p.default_value, p.max) << kind.name << "." << p.name;
            if (!p.choices.empty()) {
                EXPECT_EQ(p.max, static_cast<double>(p.choices.size() - 1)) << p.name;
            }
        }
    }
}

// ---- encoders -----------------------------------------------------------------------------------

struct EdgeCounter {
    int rises = 0;
    int changes = 0;
    std::vector<uint64_t> times;
};

// One wheel travels 0.05 m in 10 ms: about 212 encoder periods, 47 us apart.
EdgeCounter run_encoder(void (*setup)(sim::EncoderModel&)) {
    vboard::Board board;
    const sim::CarDescription car;
    sim::EncoderModel encoder(board, PTA9, car);
    setup(encoder);
    EdgeCounter count;
    board.on_pin_change(PTA9, [&](const vboard::PinChange& c) {
        count.changes += 1;
        count.rises += c.level;
        count.times.push_back(c.time_us);
    });
    encoder.advance(0, 10000, 0.05);
    board.advance_to(10000);
    return count;
}

TEST(EncoderFaults, BounceAddsAShortPulseAfterEdgesMissingLosesWholePeriods) {
    const EdgeCounter clean = run_encoder([](sim::EncoderModel&) {});
    ASSERT_GT(clean.rises, 200);
    const EdgeCounter bouncing = run_encoder([](sim::EncoderModel& e) { e.bounce(1.0, 3, 7); });
    // Every edge but the last brings a pulse of the other level from 1 to 3 us after it.
    EXPECT_EQ(bouncing.changes, 3 * clean.changes - 2);
    for (std::size_t i = 0; i + 3 < bouncing.times.size(); i += 3) {
        EXPECT_EQ(bouncing.times[i + 1], bouncing.times[i] + 1);
        EXPECT_EQ(bouncing.times[i + 2], bouncing.times[i] + 3);
    }
    // The pin starts high, in the middle of a period: its fall comes, then every period is lost.
    const EdgeCounter none = run_encoder([](sim::EncoderModel& e) { e.miss(1.0, 7); });
    EXPECT_EQ(none.changes, 1);
    EXPECT_EQ(none.rises, 0);
    const EdgeCounter half = run_encoder([](sim::EncoderModel& e) { e.miss(0.5, 7); });
    EXPECT_NEAR(half.rises, clean.rises / 2, clean.rises / 8);
    // A lost period leaves the pin low throughout, never half done: the first fall, then pairs.
    EXPECT_EQ(half.changes, 2 * half.rises + 1);
    // The same seed loses the same periods.
    EXPECT_EQ(run_encoder([](sim::EncoderModel& e) { e.miss(0.5, 7); }).times, half.times);
    EXPECT_NE(run_encoder([](sim::EncoderModel& e) { e.miss(0.5, 8); }).times, half.times);
}

// ---- camera -------------------------------------------------------------------------------------

TEST(CameraFaults, StuckOutputAndACableThatComesOutAndBackIn) {
    vboard::Board board;
    sim::CameraSensor camera(
        board, sim::CameraSensor::Pins{PTA27, PTA26, PTB3},
        [](uint64_t, uint64_t, float* light) {
            for (int j = 0; j < 128; ++j) {
                light[j] = 10.0f;
            }
        },
        600.0, 0.0, 1);
    simtest::CameraDriver driver;
    driver.update(4000);
    EXPECT_EQ(driver.image[50], 600 + 40000);
    camera.unplug(board.now_us(), board.now_us() + 10000);
    driver.update(4000);
    EXPECT_EQ(driver.image[50], 0) << "unplugged: nothing on the output";
    board.advance_by(10000);
    driver.pass(false);  // back in: the first start pulse after it starts an integration
    driver.update(4000);
    EXPECT_EQ(driver.image[50], 600 + 40000);
    camera.stick_at(board.now_us(), 65535);
    driver.update(4000);
    EXPECT_EQ(driver.image[0], 65535);
    EXPECT_EQ(driver.image[127], 65535);
}

// A straight track along +x through the origin, closed far away by a long oval.
sim::Track long_oval() {
    sim::TrackDescription d;
    d.start.x_m = -10.0;
    d.segments = {sim::straight_segment(20.0), sim::arc_segment(3.0, 180.0),
                  sim::straight_segment(20.0), sim::arc_segment(3.0, 180.0)};
    sim::Track track;
    std::string error;
    EXPECT_TRUE(sim::make_track(d, &track, &error)) << error;
    return track;
}

// The camera's image (4000 us exposure) with the car at the origin heading +x (the view line
// lies about 10.7 m along the track), with these faults.
std::vector<double> image_with(const std::vector<std::string>& faults) {
    const sim::Track track = long_oval();
    std::vector<sim::Fault> list;
    for (const std::string& text : faults) {
        sim::Fault f;
        std::string error;
        EXPECT_TRUE(sim::parse_fault(text, &f, &error)) << error;
        list.push_back(f);
    }
    const sim::SceneFaults scene(track, list);
    const sim::CarDescription car;
    const sim::CameraOptics optics(car);
    float light[128];
    optics.render(track, sim::Pose{0.0, 0.0, 0.0}, 1.0, scene, -1, light);
    std::vector<double> image;
    for (float l : light) {
        image.push_back(l * 4000.0);
    }
    return image;
}

int darkest(const std::vector<double>& image, int from, int to) {
    int best = from;
    for (int j = from; j < to; ++j) {
        best =
            image[static_cast<std::size_t>(j)] < image[static_cast<std::size_t>(best)] ? j : best;
    }
    return best;
}

TEST(SceneFaults, MarksAndLightChangeWhatThePixelsSee) {
    const std::vector<double> clean = image_with({});
    const int left = darkest(clean, 0, 64);  // pixel 0 looks left
    const int right = darkest(clean, 64, 128);
    EXPECT_LT(clean[static_cast<std::size_t>(left)], 6000.0);
    // A gap in the left line where the camera looks: the surface shows through there only.
    const std::vector<double> gap = image_with({"border_gap:side=left,at_m=10,length_m=1.5"});
    EXPECT_GT(gap[static_cast<std::size_t>(left)], 20000.0);
    EXPECT_DOUBLE_EQ(gap[static_cast<std::size_t>(right)], clean[static_cast<std::size_t>(right)]);
    // A gap elsewhere on the lap changes nothing here.
    EXPECT_EQ(image_with({"border_gap:side=left,at_m=20,length_m=1.5"}), clean);
    const std::vector<double> missing = image_with({"border_missing:side=right,at_m=9,length_m=3"});
    EXPECT_GT(missing[static_cast<std::size_t>(right)], 20000.0);
    // A shadow band scales everything it covers; a gradient scales by the place on the lap.
    const std::vector<double> shadow = image_with({"shadow:at_m=10,length_m=2,light=0.25"});
    for (std::size_t j = 0; j < 128; ++j) {
        EXPECT_NEAR(shadow[j], 0.25 * clean[j], 1e-3 * clean[j]);
    }
    // Glare on the middle of the surface saturates it and leaves the lines dark.
    const std::vector<double> glare = image_with({"glare:at_m=10,length_m=2,width_m=0.2"});
    EXPECT_GT(glare[63], 2.5 * clean[63]);
    EXPECT_DOUBLE_EQ(glare[static_cast<std::size_t>(left)], clean[static_cast<std::size_t>(left)]);
    // A crossing track's dark lines across the view: dark pixels in the middle of the surface.
    const std::vector<double> crossing = image_with({"crossing:at_m=10.9,angle_deg=60"});
    int darkened = 0;
    for (int j = left + 3; j < right - 3; ++j) {
        const auto k = static_cast<std::size_t>(j);
        darkened += clean[k] > 30000.0 && crossing[k] < 0.5 * clean[k] ? 1 : 0;
    }
    EXPECT_GE(darkened, 3);
}

// ---- keypad, Bluetooth, servo
// --------------------------------------------------------------------

TEST(KeypadNoise, AHeldKeyIsReadAsItsNeighbourNowAndThen) {
    vboard::Board board;
    const sim::CarDescription car;
    sim::KeypadModel keypad(board, PTB5, car, {sim::KeyPress{3, 0.0, 10.0}});
    AnalogIn pin(PTB5);
    auto band = [](uint16_t v) { return (v >> 8) <= 51 ? 2 : ((v >> 8) <= 78 ? 3 : 4); };
    int s3 = 0;
    for (int i = 0; i < 200; ++i) {
        s3 += band(pin.read_u16()) == 3 ? 1 : 0;
    }
    EXPECT_EQ(s3, 200);
    // 3000 counts is 11.7 steps of the high byte; S3's band reaches 11 below and 15 above.
    keypad.add_noise(3000.0, 5);
    int neighbours = 0;
    for (int i = 0; i < 2000; ++i) {
        neighbours += band(pin.read_u16()) != 3 ? 1 : 0;
    }
    EXPECT_GT(neighbours, 300);
    EXPECT_LT(neighbours, 800);
}

TEST(BluetoothLoss, LostBytesAreCountedAndTheDecoderFindsTheFramesAgain) {
    vboard::Board board;
    sim::BluetoothReceiver receiver(board, PTC4);
    receiver.lose_bytes(0.05, 3);
    Serial bt(PTC4, PTC3, 115200);
    for (int i = 0; i < 400; ++i) {
        for (uint8_t byte : telemetry::Decoder::encode(static_cast<int8_t>(i % 60), i % 90)) {
            bt.putc(byte);
        }
    }
    receiver.finish();
    const telemetry::Stats& s = receiver.stats();
    EXPECT_EQ(receiver.line_bytes(), 3200u);
    EXPECT_GT(receiver.lost_bytes(), 100u);
    EXPECT_EQ(receiver.line_bytes(), receiver.lost_bytes() + s.bytes);
    EXPECT_EQ(s.bytes, 8 * s.frames + s.skipped_bytes + s.text_bytes);
    EXPECT_GT(s.resyncs, 50u);
    EXPECT_GT(s.frames, 200u);  // a lost byte costs its own frame, and at most the next one
}

TEST(ServoFaults, ASlowServoSlewsAtItsShareOfTheSpeed) {
    vboard::Board board;
    const sim::CarDescription car;
    sim::ServoModel servo(board, PTB18, car);
    servo.slow_down(0.25);
    DigitalOut pin(PTB18);
    pin = 1;
    wait_us(1833);  // 150 degrees
    pin = 0;
    servo.step(0.1);
    EXPECT_NEAR(servo.angle_deg(), 90.0 + 0.25 * car.servo_speed_deg_per_s * 0.1, 1e-9);
}

}  // namespace
