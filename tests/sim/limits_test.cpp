// The settings' limits: each range as users read it, and every reader of a setting (carsim's
// options, scenario files, carsim sweep's options, sweep results files) taking values just
// inside it and refusing values just outside it with the same message.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "carsim/command_line.h"
#include "carsim/limits.h"
#include "carsim/run.h"
#include "carsim/scenario.h"
#include "carsim/sweep.h"
#include "carsim/sweep_command.h"

namespace {

using carsim::InputError;
using carsim::Setting;
using nlohmann::json;

// Each range as the messages and the help state it: written out here, not taken from the table,
// so a changed limit shows.
const std::map<Setting, std::string> kRanges = {
    {Setting::kLaps, "1 to 1000"},
    {Setting::kSeconds, "above 0, up to 36000"},
    {Setting::kTimeLimit, "above 0, up to 36000"},
    {Setting::kSeed, "0 or more"},
    {Setting::kCameraNoise, "0 to 65535"},
    {Setting::kLighting, "above 0, up to 100"},
    {Setting::kButton, "1 to 6"},
    {Setting::kKeyTime, "0 to 36000"},
    {Setting::kKeyHold, "above 0, up to 36000"},
    {Setting::kEncoderFailTime, "0 to 36000"},
    {Setting::kCyclesPerInstruction, "1 to 16"},
    {Setting::kPinWriteUs, "0 to 100; 0: writes take no time"},
    {Setting::kJobs, "0 to 1024; 0 for every core"},
    {Setting::kLapsAtLeast, "0 to 1000"},
    {Setting::kLapTimeBelow, "above 0, up to 36000"},
    {Setting::kLapTimeAbove, "0 to 36000"},
    {Setting::kFramesAtLeast, "0 to 100000000"},
    {Setting::kResyncsAtLeast, "0 to 100000000"},
    {Setting::kTimingViolations, "0 to 1000000000000"},
};

// Goes from the settings table to kRanges, so a setting added to the table fails until its range
// is written out above.
TEST(Limits, EveryRangeReadsAsStated) {
    for (const carsim::Limit& l : carsim::limits()) {
        // Has to be an ASSERT: kRanges.at() on the next line throws for a setting that has no
        // entry.
        ASSERT_EQ(kRanges.count(l.setting), 1u) << l.name << " has no stated range here";
        EXPECT_EQ(carsim::range_text(l), kRanges.at(l.setting)) << l.name;
        // Compares addresses, not contents: looking a setting up must lead back to this very row.
        // Two rows for one setting would fail here, since the lookup can return only one of them.
        EXPECT_EQ(&carsim::limit(l.setting), &l) << l.name;
    }
}

TEST(Limits, TextIsReadAsTheSettingsKindOfNumber) {
    const carsim::Limit& laps = carsim::limit(Setting::kLaps);
    const carsim::Limit& lighting = carsim::limit(Setting::kLighting);
    double v = 0.0;
    EXPECT_EQ(carsim::text_problem(laps, "12", &v), "");
    EXPECT_DOUBLE_EQ(v, 12.0);
    EXPECT_EQ(carsim::text_problem(laps, "2.5", &v), "\"2.5\" is not a whole number");
    // Surrounding blanks are not trimmed, so a quoted argument with a leading space is refused.
    EXPECT_EQ(carsim::text_problem(laps, " 3", &v), "\" 3\" is not a whole number");
    // Twenty digits do not fit in 64 bits. Such text is reported as not being a whole number, not
    // as out of range.
    EXPECT_EQ(carsim::text_problem(laps, "99999999999999999999", &v),
              "\"99999999999999999999\" is not a whole number");
    EXPECT_EQ(carsim::text_problem(lighting, "nan", &v), "\"nan\" is not a number");
    // Hexadecimal is taken for a setting that may have a fraction: 0x10 reads as 16, which is
    // within the range up to 100.
    EXPECT_EQ(carsim::text_problem(lighting, "0x10", &v), "");
    EXPECT_DOUBLE_EQ(v, 16.0);
    // The text parses, as 1000, and only then fails the range. The message repeats it as typed,
    // 1e3 and not 1000.
    EXPECT_EQ(carsim::text_problem(lighting, "1e3", &v),
              "1e3 is out of range (above 0, up to 100)");
    // 2^63 - 1 needs 63 bits and a double keeps 53, so passing through the double used above would
    // round it to 2^63. Seeds therefore have a reader of their own that returns an integer.
    EXPECT_EQ(carsim::read_whole(carsim::limit(Setting::kSeed), "9223372036854775807", "--seed"),
              INT64_MAX)
        << "a seed keeps every digit";
}

// ---- The readers. Each returns nothing when it does not take the setting, "" when it accepts
// the value, else its error message.

using Outcome = std::optional<std::string>;

// Turns a reader's exception into text that can be compared. Only InputError counts as a refusal;
// any other exception passes through and fails the test, so a crash in a parser is not mistaken
// for a refused value.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const InputError& e) {
        return e.what();
    }
    return "";
}

// carsim's command line.
Outcome command_line(Setting s, const std::string& v) {
    // The arguments that give each setting, with V where the value goes. A setting that needs
    // other options to make sense carries them too, as --cycles-per-instruction does with
    // --firmware.
    static const std::map<Setting, std::vector<std::string>> kArgs = {
        {Setting::kLaps, {"--laps", "V"}},
        {Setting::kSeconds, {"--seconds", "V"}},
        {Setting::kTimeLimit, {"--time-limit", "V"}},
        {Setting::kSeed, {"--seed", "V"}},
        {Setting::kCameraNoise, {"--camera-noise", "V"}},
        {Setting::kLighting, {"--lighting", "V"}},
        {Setting::kKeyTime, {"--key", "S3@V"}},
        {Setting::kEncoderFailTime, {"--fail-encoder", "left@V"}},
        {Setting::kCyclesPerInstruction,
         {"--firmware", "car.elf", "--cycles-per-instruction", "V"}},
        {Setting::kPinWriteUs, {"--pin-write-us", "V"}},
    };
    const auto it = kArgs.find(s);
    if (it == kArgs.end()) {
        return std::nullopt;
    }
    std::vector<std::string> args = {"carsim"};
    for (std::string a : it->second) {
        const size_t at = a.find('V');
        // Only a bare V or an argument with an @ is a template: "S3@V" with 5 becomes "S3@5". Any
        // other argument is passed on as it stands, even if it has a capital V in it.
        if (at != std::string::npos && (a == "V" || a.find('@') != std::string::npos)) {
            a.replace(at, 1, v);
        }
        args.push_back(a);
    }
    // Filled only once args is complete: the pointers lead into its strings, and a later push_back
    // could move them and leave argv dangling.
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    std::ostringstream out;
    return error_of(
        [&] { carsim::parse_command_line(static_cast<int>(argv.size()), argv.data(), out); });
}

// A scenario file (named s.json) with the value at its key.
Outcome scenario(Setting s, const std::string& v) {
    // Starts from a small complete scenario and changes one setting in it, so that an error can be
    // put down to the value under test.
    json doc = {{"track", "default"}, {"laps", 1}, {"expect", {{"laps_at_least", 1}}}};
    // Parsing the text gives a JSON number, whole or fractional as written. Putting the string in
    // directly would test a value of the wrong type instead of its range.
    const json value = json::parse(v);
    switch (s) {
        case Setting::kLaps:
            doc["laps"] = value;
            break;
        case Setting::kSeconds:
            // The base document's laps are taken out, so the run's length is given in seconds
            // alone.
            doc.erase("laps");
            doc["seconds"] = value;
            break;
        case Setting::kTimeLimit:
            doc["time_limit_s"] = value;
            break;
        case Setting::kSeed:
            doc["seed"] = value;
            break;
        case Setting::kCameraNoise:
            doc["noise"] = {{"camera_noise_lsb", value}};
            break;
        case Setting::kLighting:
            doc["noise"] = {{"lighting", value}};
            break;
        case Setting::kKeyTime:
            // json::array keeps the outer braces a list, while the inner pairs become an object:
            // [{"button": "S3", "at_s": 5}] for the value 5.
            doc["keys"] = json::array({{{"button", "S3"}, {"at_s", value}}});
            break;
        case Setting::kKeyHold:
            // The press time is fixed at 1, well inside its own range, so only the hold time can
            // be refused.
            doc["keys"] = json::array({{{"button", "S3"}, {"at_s", 1}, {"hold_s", value}}});
            break;
        case Setting::kEncoderFailTime:
            doc["faults"] = {{"encoder_left_fail_s", value}};
            break;
        case Setting::kLapsAtLeast:
            // Replaces the whole expect object, here and in the cases below, so the expectation
            // under test is the only one in the document.
            doc["expect"] = {{"laps_at_least", value}};
            break;
        case Setting::kLapTimeBelow:
            doc["expect"] = {{"lap_time_below_s", value}};
            break;
        case Setting::kLapTimeAbove:
            doc["expect"] = {{"lap_time_above_s", value}};
            break;
        case Setting::kFramesAtLeast:
            doc["expect"] = {{"frames_at_least", value}};
            break;
        case Setting::kResyncsAtLeast:
            doc["expect"] = {{"resyncs_at_least", value}};
            break;
        case Setting::kTimingViolations:
            doc["expect"] = {{"timing_violations", value}};
            break;
        // Settings that this function has no key for, such as kJobs and kPinWriteUs. They must
        // have no entry in the scenario reader's `where` map either.
        default:
            return std::nullopt;
    }
    carsim::RunConfig c;
    return error_of([&] { carsim::parse_scenario(doc.dump(), "s.json", "", &c); });
}

// A key press written as text in a scenario file, as on the command line.
Outcome scenario_key_text(Setting s, const std::string& v) {
    if (s != Setting::kKeyTime) {
        return std::nullopt;
    }
    // The key is one string, such as "S3@5", where scenario() writes an object with button and
    // at_s. The expected message therefore quotes the text and ends in "time" instead of naming a
    // field.
    const json doc = {{"track", "default"},
                      {"laps", 1},
                      {"keys", json::array({"S3@" + v})},
                      {"expect", {{"laps_at_least", 1}}}};
    carsim::RunConfig c;
    return error_of([&] { carsim::parse_scenario(doc.dump(), "s.json", "", &c); });
}

// carsim sweep's command line, on a grid of one cell.
Outcome sweep_command_line(Setting s, const std::string& v) {
    static const std::map<Setting, std::string> kOptions = {
        {Setting::kLaps, "--laps"},  {Setting::kTimeLimit, "--time-limit"},
        {Setting::kSeed, "--seeds"}, {Setting::kCameraNoise, "--camera-noise"},
        {Setting::kJobs, "--jobs"},
    };
    const auto it = kOptions.find(s);
    if (it == kOptions.end()) {
        return std::nullopt;
    }
    std::vector<std::string> args = {"sweep", "--tracks", "default", "--presets", "S3"};
    // When the seeds are under test the option comes from kOptions below, so the default is left
    // out and --seeds is not given twice.
    if (s != Setting::kSeed) {
        args.insert(args.end(), {"--seeds", "1"});
    }
    args.insert(args.end(), {it->second, v});
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    std::ostringstream out;
    return error_of([&] {
        carsim::sweep::parse_sweep_command_line(static_cast<int>(argv.size()), argv.data(), out);
    });
}

// A sweep results file of one cell whose grid holds the value.
Outcome results_file(Setting s, const std::string& v) {
    static const std::map<Setting, std::string> kKeys = {
        {Setting::kLaps, "laps"},
        {Setting::kTimeLimit, "time_limit_s"},
        {Setting::kSeed, "seeds"},
        {Setting::kCameraNoise, "camera_noise_lsb"},
    };
    const auto it = kKeys.find(s);
    if (it == kKeys.end()) {
        return std::nullopt;
    }
    // One value on each axis makes a grid with a single cell, so the one result built below covers
    // the whole grid.
    carsim::sweep::Grid grid;
    grid.presets = {"S3"};
    grid.tracks = {"default"};
    grid.seeds = {1};
    grid.cars = {""};
    carsim::sweep::CellResult cell;
    cell.cell = carsim::sweep::cells(grid)[0];
    // The file comes from the sweep's own writer, so it follows that format without a copy of it
    // here. Going through text gives a plain json object whose fields can then be altered.
    json j = json::parse(carsim::sweep::results_json(grid, {1, 1}, {cell}).dump());
    const json value = json::parse(v);
    // A seed stands in two places, the grid's list and the cell itself. Both are changed so that
    // they still agree; otherwise the file could be refused for a cell outside its grid and not
    // for the seed's range.
    if (s == Setting::kSeed) {
        j["grid"]["seeds"] = json::array({value});
        j["cells"][0]["seed"] = value;
    } else {
        j["grid"][it->second] = value;
    }
    // TempDir() is this test process's own folder (the tests' main makes one per process).
    const std::string path = testing::TempDir() + "limits_results.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before merge_results opens it.
    std::ofstream(path) << j.dump();
    const std::string error = error_of([&] { carsim::sweep::merge_results({path}); });
    // Reached for accepted and refused values alike, because error_of has already caught the
    // InputError. The next case writes to the same path.
    std::filesystem::remove(path);
    return error;
}

// A way of giving settings to the program. The keys of `where` also declare which settings `read`
// takes, so teaching a reader a new setting means changing both its function and this map.
struct Reader {
    const char* name;
    Outcome (*read)(Setting, const std::string&);
    // Where its message says the value was given ("V" stands for the value).
    std::map<Setting, std::string> where;
};

// The readers each case is run through. The table of cases holds no refused seed, so there the
// kSeed texts only mark that the reader takes seeds; the messages for a refused seed are checked
// in a test of their own.
const std::vector<Reader>& readers() {
    static const std::vector<Reader> kReaders = {
        {"command line",
         command_line,
         {{Setting::kLaps, "--laps"},
          {Setting::kSeconds, "--seconds"},
          {Setting::kTimeLimit, "--time-limit"},
          {Setting::kSeed, "--seed"},
          {Setting::kCameraNoise, "--camera-noise"},
          {Setting::kLighting, "--lighting"},
          {Setting::kKeyTime, "--key \"S3@V\": time"},
          {Setting::kEncoderFailTime, "--fail-encoder \"left@V\": time"},
          {Setting::kCyclesPerInstruction, "--cycles-per-instruction"},
          {Setting::kPinWriteUs, "--pin-write-us"}}},
        {"scenario file",
         scenario,
         {{Setting::kLaps, "s.json: laps"},
          {Setting::kSeconds, "s.json: seconds"},
          {Setting::kTimeLimit, "s.json: time_limit_s"},
          {Setting::kSeed, "s.json: seed"},
          {Setting::kCameraNoise, "s.json: noise.camera_noise_lsb"},
          {Setting::kLighting, "s.json: noise.lighting"},
          {Setting::kKeyTime, "s.json: keys[0].at_s"},
          {Setting::kKeyHold, "s.json: keys[0].hold_s"},
          {Setting::kEncoderFailTime, "s.json: faults.encoder_left_fail_s"},
          {Setting::kLapsAtLeast, "s.json: expect.laps_at_least"},
          {Setting::kLapTimeBelow, "s.json: expect.lap_time_below_s"},
          {Setting::kLapTimeAbove, "s.json: expect.lap_time_above_s"},
          {Setting::kFramesAtLeast, "s.json: expect.frames_at_least"},
          {Setting::kResyncsAtLeast, "s.json: expect.resyncs_at_least"},
          {Setting::kTimingViolations, "s.json: expect.timing_violations"}}},
        {"scenario key text",
         scenario_key_text,
         {{Setting::kKeyTime, "s.json: keys[0] \"S3@V\": time"}}},
        {"sweep command line",
         sweep_command_line,
         {{Setting::kLaps, "sweep: --laps"},
          {Setting::kTimeLimit, "sweep: --time-limit"},
          {Setting::kSeed, "--seeds"},
          {Setting::kCameraNoise, "sweep: --camera-noise"},
          {Setting::kJobs, "sweep: --jobs"}}},
        {"sweep results file",
         results_file,
         {{Setting::kLaps, "limits_results.json: grid.laps"},
          {Setting::kTimeLimit, "limits_results.json: grid.time_limit_s"},
          {Setting::kSeed, "limits_results.json: grid.seeds"},
          {Setting::kCameraNoise, "limits_results.json: grid.camera_noise_lsb"}}},
    };
    return kReaders;
}

// The value is kept as text because the expected message repeats it character for character. It
// must be a valid JSON number in its shortest form: 36000.50 would come back from a JSON document
// as 36000.5 and not match.
struct Case {
    Setting setting;
    const char* value;  // as written on the command line and in JSON
    bool accepted;
};

class EveryReader : public testing::TestWithParam<Case> {};

// Offers one value to each reader in turn and skips those that do not take the setting. An
// accepted value must give no error; a refused one must give the shared wording after that
// reader's own name for the place.
TEST_P(EveryReader, TakesTheValueOrRefusesItTheSameWay) {
    const Case& c = GetParam();
    int readers_of_it = 0;
    for (const Reader& r : readers()) {
        const Outcome outcome = r.read(c.setting, c.value);
        // Checks both directions: a reader that takes a setting missing from its map fails, and so
        // does a map entry the function does not handle. It also makes the where.at() below sure
        // to find its key.
        ASSERT_EQ(outcome.has_value(), r.where.count(c.setting) == 1) << r.name;
        if (!outcome) {
            continue;
        }
        ++readers_of_it;
        if (c.accepted) {
            EXPECT_EQ(*outcome, "") << r.name << " refused " << c.value;
            continue;
        }
        std::string where = r.where.at(c.setting);
        const size_t v = where.find('V');
        // The same template rule as in command_line: with -0.5, --key "S3@V": time becomes --key
        // "S3@-0.5": time.
        if (v != std::string::npos && where.find('@') != std::string::npos) {
            where.replace(v, 1, c.value);
        }
        // For laps given as 0 on the command line this is "--laps: 0 is out of range (1 to 1000)".
        const std::string message =
            where + ": " + c.value + " is out of range (" + kRanges.at(c.setting) + ")";
        // Searches within the message because other text may surround this part, such as the
        // folder in front of limits_results.json. A value wrongly accepted gives an empty outcome,
        // which does not contain the message and so fails too.
        EXPECT_NE(outcome->find(message), std::string::npos)
            << r.name << ": " << *outcome << "\nwanted: " << message;
    }
    // Without this, a case for a setting that no reader takes, such as kButton, would pass without
    // checking anything.
    EXPECT_GT(readers_of_it, 0) << "no reader takes this setting";
}

// Builds the test's name from setting, verdict and value. GoogleTest wants names that are unique
// and made of letters, digits and underscores, so a dash becomes m and other characters become
// underscores: a refused -0.5 ends in _refuses_m0_5.
std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name = carsim::limit(info.param.setting).name;
    name += info.param.accepted ? "_takes_" : "_refuses_";
    name += info.param.value;
    for (char& ch : name) {
        // isalnum is undefined for negative arguments, which a plain char can be, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = ch == '-' ? 'm' : '_';
        }
    }
    return name;
}

// A range that reads "above 0" must refuse 0 itself and take a small fraction, while the ends of a
// "0 to" range are accepted. Settings read as whole numbers need whole values outside the range as
// well: 1000.5 laps would be refused with the "not a whole number" message, not the range one.
// Camera noise may have a fraction, so 65535.5 is a proper range case.
INSTANTIATE_TEST_SUITE_P(
    Limits, EveryReader,
    testing::Values(
        Case{Setting::kLaps, "1", true}, Case{Setting::kLaps, "1000", true},
        Case{Setting::kLaps, "0", false}, Case{Setting::kLaps, "1001", false},
        Case{Setting::kSeconds, "0.001", true}, Case{Setting::kSeconds, "36000", true},
        Case{Setting::kSeconds, "0", false}, Case{Setting::kSeconds, "36000.5", false},
        Case{Setting::kTimeLimit, "0.001", true}, Case{Setting::kTimeLimit, "36000", true},
        Case{Setting::kTimeLimit, "0", false}, Case{Setting::kTimeLimit, "36000.5", false},
        Case{Setting::kSeed, "0", true}, Case{Setting::kSeed, "9223372036854775807", true},
        Case{Setting::kCameraNoise, "0", true}, Case{Setting::kCameraNoise, "65535", true},
        Case{Setting::kCameraNoise, "-0.5", false}, Case{Setting::kCameraNoise, "65535.5", false},
        Case{Setting::kLighting, "0.01", true}, Case{Setting::kLighting, "100", true},
        Case{Setting::kLighting, "0", false}, Case{Setting::kLighting, "100.5", false},
        Case{Setting::kKeyTime, "0", true}, Case{Setting::kKeyTime, "36000", true},
        Case{Setting::kKeyTime, "-0.5", false}, Case{Setting::kKeyTime, "36000.5", false},
        Case{Setting::kKeyHold, "0.01", true}, Case{Setting::kKeyHold, "0", false},
        Case{Setting::kKeyHold, "36001", false}, Case{Setting::kEncoderFailTime, "0", true},
        Case{Setting::kEncoderFailTime, "36000", true},
        Case{Setting::kEncoderFailTime, "-1", false},
        Case{Setting::kEncoderFailTime, "36001", false},
        Case{Setting::kCyclesPerInstruction, "1", true},
        Case{Setting::kCyclesPerInstruction, "16", true},
        Case{Setting::kCyclesPerInstruction, "0", false},
        Case{Setting::kCyclesPerInstruction, "17", false}, Case{Setting::kPinWriteUs, "0", true},
        Case{Setting::kPinWriteUs, "100", true}, Case{Setting::kPinWriteUs, "101", false},
        Case{Setting::kJobs, "0", true}, Case{Setting::kJobs, "1024", true},
        Case{Setting::kJobs, "-1", false}, Case{Setting::kJobs, "1025", false},
        Case{Setting::kLapsAtLeast, "0", true}, Case{Setting::kLapsAtLeast, "1000", true},
        Case{Setting::kLapsAtLeast, "-1", false}, Case{Setting::kLapsAtLeast, "1001", false},
        Case{Setting::kLapTimeBelow, "0.001", true}, Case{Setting::kLapTimeBelow, "0", false},
        Case{Setting::kLapTimeAbove, "0", true}, Case{Setting::kLapTimeAbove, "-0.5", false},
        Case{Setting::kLapTimeAbove, "36000.5", false},
        Case{Setting::kFramesAtLeast, "100000000", true},
        Case{Setting::kFramesAtLeast, "100000001", false},
        Case{Setting::kResyncsAtLeast, "0", true}, Case{Setting::kResyncsAtLeast, "-1", false},
        Case{Setting::kTimingViolations, "0", true}, Case{Setting::kTimingViolations, "-1", false}),
    case_name);

// A negative seed cannot be written in the sweep's seed list (the dash makes a range), so the
// other readers refuse it on their own.
TEST(Limits, NegativeSeedIsRefusedByEveryReaderThatCanBeGivenOne) {
    // The part of the message that the three readers share; each check below puts that reader's
    // own place in front of it.
    const std::string range = "-1 is out of range (0 or more)";
    // The outcomes are dereferenced without a check, which holds only while these three functions
    // take kSeed: an empty optional has no string to search.
    EXPECT_NE(command_line(Setting::kSeed, "-1")->find("--seed: " + range), std::string::npos);
    EXPECT_NE(scenario(Setting::kSeed, "-1")->find("s.json: seed: " + range), std::string::npos);
    EXPECT_NE(results_file(Setting::kSeed, "-1")->find("grid.seeds: " + range), std::string::npos);
}

TEST(Limits, CarParametersStayWithinTenTimesTheirDefaultAndTheirPhysics) {
    using carsim::car_parameter_range;
    // The range runs from a tenth of the default to ten times it. Comparing pairs with EXPECT_EQ
    // is exact, so the computed ends must be the same doubles as these literals, and a formula
    // that differs in the last bit fails.
    EXPECT_EQ(car_parameter_range("mass_kg", 1.2), std::make_pair(0.12, 12.0));
    // With a negative default the ends swap: ten times -2 is the lower bound and a tenth of it the
    // upper. The sign cannot change.
    EXPECT_EQ(car_parameter_range("some_offset", -2.0), std::make_pair(-20.0, -0.2));
    // Ten times zero would leave no room at all, so a zero default gets a fixed range from 0 to a
    // million.
    EXPECT_EQ(car_parameter_range("some_zero", 0.0), std::make_pair(0.0, 1e6));
    // Ten times 0.8 would be 8, but an efficiency cannot exceed 1, so only the upper end is cut.
    // The lower end stays a tenth of the default.
    EXPECT_EQ(car_parameter_range("gear_efficiency", 0.8), std::make_pair(0.08, 1.0));
    // Cut from 900 to 180 degrees, the commanded angle at which the servo's longest pulses end.
    EXPECT_EQ(car_parameter_range("servo_center_deg", 90.0), std::make_pair(9.0, 180.0));
    // Cut from 250 to 89 degrees, short of the right angle at which the tangent used for steering
    // geometry has no finite value.
    EXPECT_EQ(car_parameter_range("steering_max_deg", 25.0), std::make_pair(2.5, 89.0));
}

}  // namespace
