// Scenario files: what they set, and messages naming the file and key path of every mistake.
#include <gtest/gtest.h>

#include <string>

#include "carsim/run.h"
#include "carsim/scenario.h"

namespace {

using carsim::InputError;
using carsim::RunConfig;

// Feeds scenario JSON held in the tests through carsim::parse_scenario and checks the RunConfig
// that comes out, or the InputError thrown instead. Parsing is the first of two stages: it settles
// syntax, key names, value types and many ranges, while car parameters and the track name are
// looked up later by resolve_car and resolve_track. Errors from that second stage still name the
// file and key. The fixed file name s.json passed here is what the expected messages begin with.
RunConfig parse(const std::string& text) {
    RunConfig c;
    carsim::parse_scenario(text, "s.json", "scenarios/", &c);
    return c;
}

TEST(Scenario, ReadsEverySetting) {
    const RunConfig c = parse(R"({
        "name": "tight at S3",
        "description": "the lower preset keeps the car on",
        "track": "tracks/loop.json",
        "laps": 2,
        "time_limit_s": 40,
        "seed": 7,
        "keys": ["S3@0.2", {"button": "S6", "at_s": 1.5, "hold_s": 0.3}],
        "car": {"mass_kg": 1.3, "tyre_mu": 0.9},
        "noise": {"camera_noise_lsb": 800, "lighting": 0.8},
        "faults": {"encoder_left_fail_s": 3, "encoder_right_fail_s": 4.5},
        "expect": {"laps_at_least": 2, "stays_on_track": true, "lap_time_below_s": 9.5,
                   "no_overruns": true, "frames_at_least": 50}
    })");
    EXPECT_EQ(c.scenario_name, "tight at S3");
    EXPECT_EQ(c.scenario_path, "s.json");
    EXPECT_EQ(c.track, "tracks/loop.json");
    // Parsing does not join the two: the track stays as the scenario wrote it, and the folder
    // handed to parse_scenario is kept beside it.
    EXPECT_EQ(c.track_base_dir, "scenarios/");
    EXPECT_EQ(c.laps, 2);
    // A scenario gives its length in laps or in seconds, not both, so seconds stays unset here.
    EXPECT_FALSE(c.seconds.has_value());
    EXPECT_DOUBLE_EQ(c.time_limit_s, 40.0);
    EXPECT_EQ(c.seed, 7u);
    ASSERT_EQ(c.keys.size(), 2u);
    EXPECT_EQ(c.keys[0].button, 3);
    EXPECT_DOUBLE_EQ(c.keys[0].at_s, 0.2);
    EXPECT_EQ(c.keys[1].button, 6);
    EXPECT_DOUBLE_EQ(c.keys[1].at_s, 1.5);
    EXPECT_DOUBLE_EQ(c.keys[1].hold_s, 0.3);
    ASSERT_EQ(c.car.size(), 2u);
    EXPECT_EQ(c.car[0].name, "mass_kg");
    EXPECT_DOUBLE_EQ(c.car[0].value, 1.3);
    // Each override keeps the file and key path it came from. Its name and range are judged only
    // in resolve_car, which needs this text for its message.
    EXPECT_EQ(c.car[1].where, "s.json: car.tyre_mu");
    EXPECT_DOUBLE_EQ(c.noise.camera_noise_lsb, 800.0);
    EXPECT_DOUBLE_EQ(c.noise.lighting, 0.8);
    EXPECT_DOUBLE_EQ(c.noise.encoder_left_fail_s, 3.0);
    EXPECT_DOUBLE_EQ(c.noise.encoder_right_fail_s, 4.5);
    EXPECT_EQ(c.expect.laps_at_least, 2);
    EXPECT_EQ(c.expect.stays_on_track, true);
    EXPECT_EQ(c.expect.lap_time_below_s, 9.5);
    EXPECT_EQ(c.expect.no_overruns, true);
    EXPECT_EQ(c.expect.frames_at_least, 50);
}

TEST(Scenario, ReadsFaultsOfEveryKindAndSeveralOfOneKind) {
    const RunConfig c = parse(R"({
        "track": "default", "laps": 1,
        "faults": {"encoder_left_fail_s": 3,
                   "mcu_reset": {"at_s": 2.5},
                   "border_gap": [{"side": "right", "at_m": 4}, {"count": 3}],
                   "bridge_dead": {}},
        "expect": {"lap_time_above_s": 8, "resyncs_at_least": 1, "timing_violations": 0}
    })");
    // The encoder failures have fields of their own in the noise settings and do not join the
    // fault list, which is why the list below has four entries and not five.
    EXPECT_DOUBLE_EQ(c.noise.encoder_left_fail_s, 3.0);
    // In the order of the kinds' table, each with its defaults filled in.
    ASSERT_EQ(c.noise.faults.size(), 4u);
    // The file names mcu_reset first, yet it comes out last. An array gives one fault per item, in
    // the array's order, so the two gaps are entries 0 and 1. The first set only side and at_m;
    // length, count and spacing are defaults.
    EXPECT_EQ(sim::fault_text(c.noise.faults[0]),
              "border_gap:side=right,at_m=4,length_m=0.15,count=1,spacing_m=1");
    EXPECT_EQ(c.noise.faults[1].get("count"), 3.0);
    EXPECT_EQ(c.noise.faults[2].kind, "bridge_dead");
    // An empty object is enough to ask for a fault: the side was not given and comes from the
    // defaults.
    EXPECT_EQ(c.noise.faults[2].word("side"), "left");
    EXPECT_EQ(sim::fault_text(c.noise.faults[3]), "mcu_reset:at_s=2.5");
    EXPECT_EQ(c.expect.lap_time_above_s, 8.0);
    EXPECT_EQ(c.expect.resyncs_at_least, 1);
    EXPECT_EQ(c.expect.timing_violations, 0);
}

TEST(Scenario, SecondsInsteadOfLaps) {
    const RunConfig c =
        parse(R"({"track": "default", "seconds": 12, "expect": {"stays_on_track": false}})");
    ASSERT_TRUE(c.seconds.has_value());
    EXPECT_DOUBLE_EQ(*c.seconds, 12.0);
    // False counts as an expectation given. It is the only one in this scenario, and an expect
    // object with nothing in it would be refused.
    EXPECT_EQ(c.expect.stays_on_track, false);
    // Without a "name" key the file name stands in.
    EXPECT_EQ(c.scenario_name, "s.json");
}

// One scenario text with a mistake in it, and the part of the message that must point to it.
struct BadCase {
    const char* name;
    const char* text;
    const char* message;  // must appear in the error, after "s.json: "
};

class BadScenario : public testing::TestWithParam<BadCase> {};

TEST_P(BadScenario, IsRefusedNamingTheFileAndKey) {
    const BadCase& c = GetParam();
    try {
        parse(c.text);
        // Reached only if the text was accepted. Without it, a mistake that no longer throws would
        // pass unnoticed.
        FAIL() << "accepted";
    } catch (const InputError& e) {
        const std::string what = e.what();
        // Searching backwards from position 0 can match only there, so this asks that the message
        // starts with the file name, not merely that it contains it.
        EXPECT_EQ(what.rfind("s.json: ", 0), 0u) << what;
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
}

// The parts are string literals that the compiler joins. OK_HEAD ends in a comma, so another key
// must follow it; OK_EXPECT has none, so it goes last. With "seed": -1 between them the text
// becomes {"track": "default", "laps": 1, "seed": -1, "expect": {"laps_at_least": 1}}.
#define OK_HEAD R"("track": "default", "laps": 1, )"
#define OK_EXPECT R"("expect": {"laps_at_least": 1})"

// Keep the rest of each text valid, so that the mistake meant is the one reported. Paths in the
// messages join nested keys with dots and count array items from 0: the second key press is
// keys[1]. The last argument turns a row's name into the test's name, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Scenario, BadScenario,
    testing::Values(
        BadCase{"not_json", R"({"track": "default",)", "not valid JSON: parse error at line 1"},
        BadCase{"not_an_object", R"([1, 2])", "expected a JSON object at the top level"},
        BadCase{"unknown_key", R"({)" OK_HEAD R"("trak": "x", )" OK_EXPECT "}",
                "trak: unknown key"},
        BadCase{"missing_track", R"({"laps": 1, )" OK_EXPECT "}", "track: missing"},
        BadCase{"missing_duration", R"({"track": "default", )" OK_EXPECT "}",
                "laps: missing (give \"laps\" or \"seconds\")"},
        BadCase{"laps_and_seconds", R"({)" OK_HEAD R"("seconds": 3, )" OK_EXPECT "}",
                "seconds: give either"},
        BadCase{"missing_expect", R"({"track": "default", "laps": 1})", "expect: missing"},
        BadCase{"track_not_text", R"({"track": 3, "laps": 1, )" OK_EXPECT "}",
                "track: expected text, got the whole number 3"},
        BadCase{"laps_as_text", R"({"track": "default", "laps": "3", )" OK_EXPECT "}",
                "laps: expected a whole number, got the text \"3\""},
        BadCase{"laps_fraction", R"({"track": "default", "laps": 2.5, )" OK_EXPECT "}",
                "laps: expected a whole number, got the number 2.5"},
        BadCase{"laps_zero", R"({"track": "default", "laps": 0, )" OK_EXPECT "}",
                "laps: 0 is out of range"},
        BadCase{"seconds_negative", R"({"track": "default", "seconds": -2, )" OK_EXPECT "}",
                "seconds: -2 is out of range"},
        BadCase{"seed_negative", R"({)" OK_HEAD R"("seed": -1, )" OK_EXPECT "}",
                "seed: -1 is out of range"},
        BadCase{"expect_not_object", R"({)" OK_HEAD R"("expect": true})",
                "expect: expected an object, got a boolean"},
        BadCase{"expect_empty", R"({)" OK_HEAD R"("expect": {}})", "expect: no expectation"},
        BadCase{"expect_unknown", R"({)" OK_HEAD R"("expect": {"laps": 2}})",
                "expect.laps: unknown key"},
        BadCase{"expect_wrong_type", R"({)" OK_HEAD R"("expect": {"laps_at_least": "2"}})",
                "expect.laps_at_least: expected a whole number"},
        BadCase{"expect_bool_as_number", R"({)" OK_HEAD R"("expect": {"stays_on_track": 1}})",
                "expect.stays_on_track: expected true or false"},
        BadCase{"lap_time_zero", R"({)" OK_HEAD R"("expect": {"lap_time_below_s": 0}})",
                "expect.lap_time_below_s: 0 is out of range"},
        BadCase{"keys_not_array", R"({)" OK_HEAD R"("keys": "S3@1", )" OK_EXPECT "}",
                "keys: expected an array"},
        BadCase{"key_bad_text", R"({)" OK_HEAD R"("keys": ["S3@1", "S9@2"], )" OK_EXPECT "}",
                "keys[1]: \"S9@2\" is not a key press"},
        BadCase{"key_missing_time", R"({)" OK_HEAD R"("keys": [{"button": "S3"}], )" OK_EXPECT "}",
                "keys[0].at_s: missing"},
        BadCase{"key_bad_button",
                R"({)" OK_HEAD R"("keys": [{"button": "S0", "at_s": 1}], )" OK_EXPECT "}",
                "keys[0].button: \"S0\" is not a button"},
        BadCase{"key_unknown_field",
                R"({)" OK_HEAD R"("keys": [{"button": "S2", "at": 1}], )" OK_EXPECT "}",
                "keys[0].at: unknown key"},
        BadCase{"key_number", R"({)" OK_HEAD R"("keys": [3], )" OK_EXPECT "}",
                "keys[0]: expected \"S3@0.5\""},
        BadCase{"car_not_number", R"({)" OK_HEAD R"("car": {"mass_kg": "heavy"}, )" OK_EXPECT "}",
                "car.mass_kg: expected a number, got the text \"heavy\""},
        BadCase{"noise_negative",
                R"({)" OK_HEAD R"("noise": {"camera_noise_lsb": -1}, )" OK_EXPECT "}",
                "noise.camera_noise_lsb: -1 is out of range"},
        BadCase{"noise_unknown", R"({)" OK_HEAD R"("noise": {"fog": 1}, )" OK_EXPECT "}",
                "noise.fog: unknown key"},
        BadCase{"lighting_text", R"({)" OK_HEAD R"("noise": {"lighting": "dim"}, )" OK_EXPECT "}",
                "noise.lighting: expected a number"},
        BadCase{"fault_bool",
                R"({)" OK_HEAD R"("faults": {"encoder_left_fail_s": true}, )" OK_EXPECT "}",
                "faults.encoder_left_fail_s: expected a number, got a boolean"},
        BadCase{"fault_unknown_kind", R"({)" OK_HEAD R"("faults": {"fog": {}}, )" OK_EXPECT "}",
                "faults.fog: unknown key (known keys here: battery_sag, border_gap,"},
        BadCase{
            "fault_not_object", R"({)" OK_HEAD R"("faults": {"glare": 5}, )" OK_EXPECT "}",
            "faults.glare: expected an object of the fault's parameters, got the whole number 5"},
        BadCase{"fault_array_item",
                R"({)" OK_HEAD R"("faults": {"shadow": [{}, true]}, )" OK_EXPECT "}",
                "faults.shadow[1]: expected an object of the fault's parameters, got a boolean"},
        BadCase{"fault_unknown_parameter",
                R"({)" OK_HEAD R"("faults": {"glare": {"colour": 1}}, )" OK_EXPECT "}",
                "faults.glare: unknown parameter \"colour\""},
        BadCase{"fault_out_of_range",
                R"({)" OK_HEAD R"("faults": {"bt_loss": {"rate": 2}}, )" OK_EXPECT "}",
                "faults.bt_loss: rate: 2 is out of range (0 to 1)"},
        BadCase{"fault_bad_word",
                R"({)" OK_HEAD R"("faults": {"bridge_dead": {"side": "both"}}, )" OK_EXPECT "}",
                "faults.bridge_dead: side: \"both\" is not one of left or right"},
        BadCase{"fault_parameter_bool",
                R"({)" OK_HEAD R"("faults": {"mcu_reset": {"at_s": false}}, )" OK_EXPECT "}",
                "faults.mcu_reset.at_s: expected a number or a word, got a boolean"},
        BadCase{"expect_resyncs_negative", R"({)" OK_HEAD R"("expect": {"resyncs_at_least": -1}})",
                "expect.resyncs_at_least: -1 is out of range"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Kept apart from BadCase because these texts parse without error; the mistake comes out only when
// the car is built.
struct BadCar {
    const char* name;
    const char* car;      // the "car" object of the scenario
    const char* message;  // must appear in the error
};

class BadCarOverride : public testing::TestWithParam<BadCar> {};

TEST_P(BadCarOverride, IsNamedWhenTheCarIsBuilt) {
    const BadCar& c = GetParam();
    // Outside the try block on purpose: an InputError from parsing would fail the test, which pins
    // the refusal to resolve_car.
    const RunConfig config =
        parse(std::string(R"({)" OK_HEAD R"("car": )") + c.car + ", " OK_EXPECT "}");
    try {
        carsim::resolve_car(config);
        FAIL() << "accepted";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// The first four rows break the rules for a single parameter. The range of mass_kg runs from a
// tenth of the default 1.2 to ten times it, 0.12 to 12, while gear_efficiency stops at 1. The last
// two rows break a rule between two parameters: a centre of mass 0.25 behind the front axle does
// not fit a wheelbase of 0.2, so that message names the car as a whole and not one key.
INSTANTIATE_TEST_SUITE_P(
    Scenario, BadCarOverride,
    testing::Values(
        BadCar{"unknown", R"({"mass_kg": 1.3, "wheel_count": 4})",
               "s.json: car.wheel_count: unknown car parameter \"wheel_count\""},
        BadCar{"zero_mass", R"({"mass_kg": 0})",
               "s.json: car.mass_kg: 0 is out of range for \"mass_kg\" (0.12 to 12; the "
               "default is 1.2)"},
        BadCar{"beyond_ten_times", R"({"rear_track_m": 16})", "car.rear_track_m: 16 is out"},
        BadCar{"efficiency_above_one", R"({"gear_efficiency": 1.2})", "(0.08 to 1;"},
        BadCar{"centre_of_mass_behind_the_rear_axle",
               R"({"wheelbase_m": 0.2, "cg_to_front_m": 0.25})",
               "s.json: car: the centre of mass (cg_to_front_m 0.25) must lie between the axles"},
        BadCar{"servo_pulses_swapped",
               R"({"servo_pulse_min_us": 1900, "servo_pulse_max_us": 1100})",
               "servo_pulse_min_us must be below servo_pulse_max_us"}),
    [](const testing::TestParamInfo<BadCar>& info) { return std::string(info.param.name); });

TEST(Scenario, CarOverridesReachTheDescription) {
    const RunConfig c =
        parse(R"({)" OK_HEAD R"("car": {"mass_kg": 12, "tyre_mu": 0.7}, )" OK_EXPECT "}");
    const sim::CarDescription car = carsim::resolve_car(c);
    // The upper limit is inclusive: 12 is exactly ten times 1.2.
    EXPECT_DOUBLE_EQ(car.mass_kg, 12.0) << "ten times the default is still allowed";
    EXPECT_DOUBLE_EQ(car.tyre_mu, 0.7);
}

TEST(Scenario, UnknownTrackNameListsTheBuiltInTracks) {
    // Parsing takes any text as a track. Whether it names a built-in one is found out only by
    // resolve_track, so this line must not throw.
    RunConfig c = parse(R"({"track": "nowhere", "laps": 1, )" OK_EXPECT "}");
    try {
        carsim::resolve_track(c);
        FAIL() << "accepted";
    } catch (const InputError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("s.json: track: \"nowhere\" is neither a built-in track"),
                  std::string::npos)
            << what;
        // One built-in name stands for the list, so adding further tracks does not break the test.
        EXPECT_NE(what.find("figure8"), std::string::npos) << what;
    }
}

}  // namespace
