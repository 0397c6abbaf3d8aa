// carsim's options: what they set, and the messages for bad ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "carsim/command_line.h"
#include "carsim/run.h"

namespace {

using carsim::CommandLine;
using carsim::InputError;

// Runs the parser on the arguments alone, adding the program name that argv[0] must hold. The
// insertion comes before any c_str() is taken, since it may move the strings; after that args
// stays untouched until the parser returns. No null pointer follows the last argument, so argc is
// the parser's only bound. Whatever it prints goes to a local stream and is dropped.
CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "carsim");
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    std::ostringstream out;
    return carsim::parse_command_line(static_cast<int>(argv.size()), argv.data(), out);
}

TEST(CommandLine, DefaultsAreThreeLapsOfTheDefaultTrackWithPictures) {
    const carsim::RunConfig c = parse({}).config;
    EXPECT_EQ(c.track, "default");
    EXPECT_EQ(c.laps, 3);
    EXPECT_FALSE(c.seconds.has_value());
    // Only the sign is pinned here, so the default limit can change without touching this test.
    EXPECT_GT(c.time_limit_s, 0.0);
    EXPECT_EQ(c.out_dir, "out/sim");
    EXPECT_TRUE(c.pictures);
    EXPECT_FALSE(c.csv);
    EXPECT_TRUE(c.vcd_path.empty());
    EXPECT_FALSE(c.expect.any());
}

TEST(CommandLine, EveryOptionSetsItsValue) {
    // Each value differs from its default, so an option that is parsed but not stored shows up.
    // --laps is left out because it is refused together with --seconds, and --vcd is present
    // because the pin list and the window need it. --key and --fail-encoder are given twice to
    // show that repeats add up instead of the last one winning.
    const CommandLine cl = parse({"--track",        "tight",
                                  "--seconds",      "12.5",
                                  "--key",          "S3@0.5",
                                  "--key",          "s6@2",
                                  "--seed",         "42",
                                  "--camera-noise", "300",
                                  "--lighting",     "0.7",
                                  "--fail-encoder", "left@4",
                                  "--fail-encoder", "right@5.5",
                                  "--car",          "mass_kg=1.4",
                                  "--out",          "x/y",
                                  "--csv",          "--no-pictures",
                                  "--vcd",          "a.vcd",
                                  "--vcd-pins",     "servo, PTC2",
                                  "--vcd-window",   "1:1.5",
                                  "--time-limit",   "30",
                                  "--json",         "--describe-car"});
    const carsim::RunConfig& c = cl.config;
    EXPECT_EQ(c.track, "tight");
    // The assertion stops the test here if the value is absent, as dereferencing an empty optional
    // is undefined. The size assertions below protect the indexing in the same way.
    ASSERT_TRUE(c.seconds.has_value());
    EXPECT_DOUBLE_EQ(*c.seconds, 12.5);
    ASSERT_EQ(c.keys.size(), 2u);
    // Keys stay in command-line order, and the button letter may be in either case: "s6@2" gives
    // button 6 at 2 s.
    EXPECT_EQ(c.keys[0].button, 3);
    EXPECT_DOUBLE_EQ(c.keys[0].at_s, 0.5);
    EXPECT_EQ(c.keys[1].button, 6);
    EXPECT_DOUBLE_EQ(c.keys[1].at_s, 2.0);
    EXPECT_EQ(c.seed, 42u);
    EXPECT_DOUBLE_EQ(c.noise.camera_noise_lsb, 300.0);
    EXPECT_DOUBLE_EQ(c.noise.lighting, 0.7);
    // Each side has its own failure time, so the second --fail-encoder must leave the first one's
    // 4.0 in place.
    EXPECT_DOUBLE_EQ(c.noise.encoder_left_fail_s, 4.0);
    EXPECT_DOUBLE_EQ(c.noise.encoder_right_fail_s, 5.5);
    ASSERT_EQ(c.car.size(), 1u);
    EXPECT_EQ(c.car[0].name, "mass_kg");
    EXPECT_DOUBLE_EQ(c.car[0].value, 1.4);
    EXPECT_EQ(c.out_dir, "x/y");
    EXPECT_TRUE(c.csv);
    EXPECT_FALSE(c.pictures);
    EXPECT_EQ(c.vcd_path, "a.vcd");
    ASSERT_EQ(c.vcd_pins.size(), 2u);
    EXPECT_EQ(c.vcd_pins[0].pin, PTB18);
    EXPECT_EQ(c.vcd_pins[1].pin, PTC2);
    EXPECT_DOUBLE_EQ(c.vcd_from_s, 1.0);
    EXPECT_DOUBLE_EQ(c.vcd_to_s, 1.5);
    EXPECT_DOUBLE_EQ(c.time_limit_s, 30.0);
    EXPECT_TRUE(c.json);
    EXPECT_TRUE(cl.describe_car);
}

TEST(CommandLine, HelpIsPrintedAndNothingRuns) {
    // Calls the parser directly because parse() throws the printed text away, and that text is
    // what this test reads.
    std::vector<const char*> argv = {"carsim", "--help"};
    std::ostringstream out;
    const CommandLine cl = carsim::parse_command_line(2, argv.data(), out);
    EXPECT_TRUE(cl.help);
    EXPECT_NE(out.str().find("--scenario"), std::string::npos);
    EXPECT_NE(out.str().find("--vcd-window"), std::string::npos);
}

// One refused command line. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct BadCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // must appear in the error
};

class BadOptions : public testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, AreRefusedWithAMessageNamingThem) {
    const BadCase& c = GetParam();
    try {
        // FAIL() returns from the test without throwing an InputError, so reaching it cannot be
        // mistaken for a refusal. An exception of another type is not caught here and fails the
        // test as well.
        parse(c.args);
        FAIL() << "accepted";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// Each case should have a single mistake, so that the message can only come from the check being
// tested: the pin and window cases therefore also pass --vcd, except the one about its absence.
// The expected text is a fragment, long enough to tell similar refusals apart. For example,
// "three" must fail as not a whole number, while 0 is a whole number and must fail on its range.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadOptions,
    testing::Values(
        BadCase{"unknown_option", {"--bogus"}, "--bogus"},
        BadCase{"stray_argument", {"default"}, "default"},
        BadCase{"missing_value", {"--laps"}, "--laps"},
        BadCase{"laps_not_a_number", {"--laps", "three"}, "--laps: \"three\" is not a whole"},
        BadCase{"laps_fraction", {"--laps", "2.5"}, "--laps: \"2.5\""},
        BadCase{"laps_zero", {"--laps", "0"}, "--laps: 0 is out of range"},
        BadCase{"laps_and_seconds", {"--laps", "2", "--seconds", "3"}, "--laps"},
        BadCase{"seconds_negative", {"--seconds", "-4"}, "--seconds: -4 is out of range"},
        BadCase{"seconds_nan", {"--seconds", "nan"}, "--seconds: \"nan\" is not a number"},
        BadCase{"time_limit_zero", {"--time-limit", "0"}, "--time-limit"},
        BadCase{"key_unknown_button", {"--key", "S7@1"}, "--key: \"S7@1\" is not a key press"},
        BadCase{"key_without_time", {"--key", "S3"}, "\"S3\" is not a key press"},
        BadCase{"key_bad_time", {"--key", "S3@soon"}, "\"soon\" is not a number"},
        BadCase{"key_negative_time",
                {"--key", "S3@-1"},
                "--key \"S3@-1\": time: -1 is out of range (0 to 36000)"},
        BadCase{"seed_negative", {"--seed", "-1"}, "--seed: -1 is out of range (0 or more)"},
        BadCase{"seed_text", {"--seed", "abc"}, "--seed: \"abc\""},
        BadCase{"noise_negative", {"--camera-noise", "-3"}, "--camera-noise: -3"},
        BadCase{"lighting_zero", {"--lighting", "0"}, "--lighting: 0"},
        BadCase{"encoder_side", {"--fail-encoder", "middle@3"}, "\"middle@3\""},
        BadCase{"encoder_time", {"--fail-encoder", "left@"}, "left@"},
        BadCase{"car_without_value", {"--car", "mass_kg"}, "--car: \"mass_kg\""},
        BadCase{"car_bad_value", {"--car", "mass_kg=heavy"}, "--car mass_kg: \"heavy\""},
        BadCase{"vcd_pin_unknown",
                {"--vcd", "a.vcd", "--vcd-pins", "servo,wheel"},
                "--vcd-pins: unknown pin \"wheel\""},
        BadCase{"vcd_pin_no_port", {"--vcd", "a.vcd", "--vcd-pins", "PTF1"}, "\"PTF1\""},
        BadCase{"vcd_pin_too_high", {"--vcd", "a.vcd", "--vcd-pins", "PTA32"}, "\"PTA32\""},
        BadCase{
            "vcd_pin_empty_entry", {"--vcd", "a.vcd", "--vcd-pins", "servo,,bt_tx"}, "empty entry"},
        BadCase{"vcd_window_reversed",
                {"--vcd", "a.vcd", "--vcd-window", "2:1"},
                "--vcd-window: \"2:1\""},
        BadCase{"vcd_window_no_colon", {"--vcd", "a.vcd", "--vcd-window", "2"}, "FROM:TO"},
        BadCase{"vcd_window_without_vcd", {"--vcd-window", "1:2"}, "need --vcd"},
        BadCase{"empty_out", {"--out", ""}, "--out"},
        BadCase{"fault_unknown", {"--fault", "fog"}, "--fault: unknown fault \"fog\" (known"},
        BadCase{"fault_bad_value",
                {"--fault", "servo_slow:factor=2"},
                "--fault: servo_slow: factor: 2 is out of range (0.01 to 1)"},
        BadCase{"fault_no_value", {"--fault", "glare:at_m"}, "\"at_m\" is not a parameter"},
        BadCase{"empty_scenario", {"--scenario", ""}, "--scenario: the file name is empty"},
        BadCase{"missing_scenario",
                {"--scenario", "/nonexistent/s.json"},
                "/nonexistent/s.json: cannot open"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// The scenario brings glare and bt_loss, and the command line brings bt_loss and mcu_reset. The
// second bt_loss replaces the first, so three faults remain instead of four, with rate 0.5 instead
// of 0.1.
TEST(CommandLine, FaultsAddToTheScenarioAndReplaceItsFaultsOfTheSameKind) {
    const std::string path = testing::TempDir() + "carsim_faults.json";
    {
        // The inner block closes the stream, which flushes the file before the parser opens it.
        std::ofstream f(path);
        f << R"({"track": "default", "laps": 1,
                 "faults": {"glare": {"at_m": 2}, "bt_loss": {"rate": 0.1}},
                 "expect": {"laps_at_least": 1}})";
    }
    const carsim::CommandLine cl =
        parse({"--scenario", path, "--fault", "bt_loss:rate=0.5", "--fault", "mcu_reset:at_s=1",
               "--track", "random:9", "--write-track", "r.json", "--fault-table", "dir"});
    const carsim::RunConfig& c = cl.config;
    ASSERT_EQ(c.noise.faults.size(), 3u);
    // rfind with position 0 tests for a prefix. Only the start is compared because the text goes
    // on after at_m with further parameters of glare that the scenario did not set.
    EXPECT_EQ(sim::fault_text(c.noise.faults[0]).rfind("glare:at_m=2,", 0), 0u);
    EXPECT_EQ(sim::fault_text(c.noise.faults[1]), "bt_loss:rate=0.5");
    EXPECT_EQ(sim::fault_text(c.noise.faults[2]), "mcu_reset:at_s=1");
    // The track is a single value, so the option simply takes the place of the scenario's
    // "default".
    EXPECT_EQ(c.track, "random:9");
    EXPECT_EQ(cl.write_track_path, "r.json");
    EXPECT_EQ(cl.fault_table_dir, "dir");
    std::remove(path.c_str());
}

TEST(CommandLine, RandomTracksByTheirSeed) {
    carsim::RunConfig c;
    c.track = "random:42";
    const sim::Track a = carsim::resolve_track(c);
    EXPECT_EQ(a.name(), "random:42");
    // Resolving the same seed twice must build the same track; equal length stands in for
    // comparing the whole shape.
    EXPECT_DOUBLE_EQ(a.length_m(), carsim::resolve_track(c).length_m());
    // The last seed has twenty digits and exceeds even an unsigned 64-bit integer, so overflow
    // must be refused and not wrapped into some other seed. All five share one message, whether
    // the seed is missing, not a number, negative, fractional or too large.
    for (const char* bad :
         {"random:", "random:x", "random:-1", "random:1.5", "random:99999999999999999999"}) {
        c.track = bad;
        try {
            carsim::resolve_track(c);
            FAIL() << bad << " accepted";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find("the seed of a random track must be a whole"),
                      std::string::npos)
                << e.what();
        }
    }
}

// Options replace only what they name: the seed goes from 5 to 9, while the track, the key press
// and the expectation stay as the file set them.
TEST(CommandLine, OptionsOverrideTheScenario) {
    const std::string path = testing::TempDir() + "carsim_override.json";
    {
        std::ofstream f(path);
        f << R"({"track": "tight", "laps": 2, "seed": 5, "keys": ["S3@0.1"],
                 "expect": {"laps_at_least": 2}})";
    }
    // The file's "laps": 2 does not clash with --seconds 4 here, although --laps and --seconds
    // together on one command line are refused.
    const carsim::RunConfig c = parse({"--scenario", path, "--seed", "9", "--seconds", "4"}).config;
    EXPECT_EQ(c.track, "tight");
    EXPECT_EQ(c.seed, 9u);
    ASSERT_TRUE(c.seconds.has_value());
    EXPECT_DOUBLE_EQ(*c.seconds, 4.0);
    ASSERT_EQ(c.keys.size(), 1u);
    EXPECT_EQ(c.keys[0].button, 3);
    EXPECT_EQ(c.expect.laps_at_least, 2);
    std::remove(path.c_str());
}

}  // namespace
