// The sweep's summary per preset and track: as a table for a person, as CSV and as JSON.
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <tuple>

#include "carsim/sweep.h"

namespace carsim::sweep {

namespace {

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// A missing time becomes empty text, which leaves the CSV field empty; table_text tests for it
// first and prints a dash.
std::string lap_text(const std::optional<double>& s) {
    return s ? fixed(*s, 3) : "";
}

// The middle value; for an even count the mean of the two middle ones.
double median(std::vector<double> values) {
    // The list is taken by value, so sorting leaves the caller's order alone. It must not be
    // empty, which summarise checks: 3, 1, 2, 10 sorts to 1, 2, 3, 10 and gives 2.5, but no values
    // would index before the start.
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Text already as wide as the column comes back whole, never cut. With right set the blanks go in
// front, which lines up numbers.
std::string pad(const std::string& text, size_t width, bool right) {
    if (text.size() >= width) {
        return text;
    }
    const std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

}  // namespace

// Groups the results by car, track and preset, then walks the grid to build the rows. Row order
// therefore follows the grid and not the results, a combination without results still gets a row,
// and results outside the grid are left out.
std::vector<Summary> summarise(const Grid& grid, const std::vector<CellResult>& results) {
    using Key = std::tuple<std::string, std::string, std::string>;
    // The groups hold pointers into results, so that vector must not change while they are in use.
    std::map<Key, std::vector<const CellResult*>> groups;
    for (const CellResult& r : results) {
        groups[{r.cell.car, r.cell.track, r.cell.preset}].push_back(&r);
    }
    std::vector<Summary> out;
    for (const std::string& car : grid.cars) {
        for (const std::string& track : grid.tracks) {
            for (const std::string& preset : grid.presets) {
                Summary s;
                s.car = car;
                s.track = track;
                s.preset = preset;
                std::vector<double> laps;
                // For a combination without results, operator[] adds an empty group and the loop
                // does nothing.
                for (const CellResult* r : groups[{car, track, preset}]) {
                    ++s.runs;
                    // The counts need not add up to runs. A run can be both a failure and a
                    // departure, and one that stayed on the track but drove fewer laps than asked
                    // counts in none of the three.
                    s.failures += r->failed ? 1 : 0;
                    s.departures += r->left_track ? 1 : 0;
                    s.finished += (!r->failed && !r->left_track && r->laps >= grid.laps) ? 1 : 0;
                    s.largest_offset_m = std::max(s.largest_offset_m, r->max_offset_m);
                    // Laps of all seeds go into one list, those of failed or departed runs too, so
                    // the median is over laps and not over runs: a run with many laps weighs more.
                    laps.insert(laps.end(), r->lap_times_s.begin(), r->lap_times_s.end());
                }
                if (!laps.empty()) {
                    s.best_lap_s = *std::min_element(laps.begin(), laps.end());
                    s.median_lap_s = median(laps);
                }
                out.push_back(s);
            }
        }
    }
    return out;
}

// Gives one entry per car and track, with preset unset when no summary qualifies. Its tie rule
// relies on the summaries being in the grid's preset order, as summarise returns them.
std::vector<Fastest> fastest_clean(const Grid& grid, const std::vector<Summary>& summaries) {
    std::vector<Fastest> out;
    for (const std::string& car : grid.cars) {
        for (const std::string& track : grid.tracks) {
            Fastest f;
            f.car = car;
            f.track = track;
            for (const Summary& s : summaries) {
                // Testing the median here is what allows it to be dereferenced below.
                if (s.car != car || s.track != track || !s.clean() || !s.median_lap_s) {
                    continue;
                }
                // Ties go to the slower preset, the one listed first: same time, more margin.
                if (!f.preset || *s.median_lap_s < f.median_lap_s) {
                    // With medians 12.0, 11.5 and 11.5 the first is taken because nothing is set
                    // yet, the second replaces it, and the third is not strictly less, so the
                    // second stays.
                    f.preset = s.preset;
                    f.median_lap_s = *s.median_lap_s;
                }
            }
            out.push_back(f);
        }
    }
    return out;
}

std::string table_text(const Grid& grid, const std::vector<Summary>& summaries,
                       const std::vector<Fastest>& fastest) {
    // The car column appears when the grid has more than one car. The header, the rows,
    // text_columns and the closing lines all follow this flag and must stay in step.
    const bool cars = grid.cars.size() > 1;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header = {"track",      "preset",       "runs",
                                       "finished",   "departures",   "failures",
                                       "best lap s", "median lap s", "largest offset mm"};
    if (cars) {
        header.insert(header.begin(), "car");
    }
    rows.push_back(header);
    for (const Summary& s : summaries) {
        // Cells are turned into text first, because the column widths are known only after every
        // row has been measured.
        std::vector<std::string> row = {s.track,
                                        preset_label(s.preset),
                                        std::to_string(s.runs),
                                        std::to_string(s.finished),
                                        std::to_string(s.departures),
                                        std::to_string(s.failures),
                                        s.best_lap_s ? lap_text(s.best_lap_s) : "-",
                                        s.median_lap_s ? lap_text(s.median_lap_s) : "-",
                                        fixed(s.largest_offset_m * 1000.0, 1)};
        if (cars) {
            row.insert(row.begin(), car_label(s.car));
        }
        rows.push_back(row);
    }
    // The header is the first row, so its titles count towards the widths. Rows have as many cells
    // as the header, which keeps the index in range.
    std::vector<size_t> widths(header.size(), 0);
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    // Leading columns holding names are aligned left and the numbers after them right. A new text
    // column has to be counted here.
    const size_t text_columns = cars ? 3 : 2;
    std::ostringstream out;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            out << (i ? "  " : "") << pad(row[i], widths[i], i >= text_columns);
        }
        out << "\n";
    }
    out << "\nfastest preset with every run on the track and every lap done, over "
        << grid.seeds.size() << (grid.seeds.size() == 1 ? " seed" : " seeds")
        << (grid.camera_noise_lsb > 0.0 ? "" : " (no camera noise: the seeds drive the same run)")
        << ":\n";
    for (const Fastest& f : fastest) {
        out << "  " << (cars ? car_label(f.car) + ", " : "") << f.track << ": ";
        if (f.preset) {
            out << preset_label(*f.preset) << ", median lap " << fixed(f.median_lap_s, 3) << " s\n";
        } else {
            out << "none\n";
        }
    }
    return out.str();
}

// Meant for programs, so it keeps raw preset names, metres and empty fields where the table has
// labels, millimetres and dashes: an offset of 0.01234 m is 0.0123 here and 12.3 there. The car
// column is always present. The order of the values must match the header line.
std::string table_csv(const std::vector<Summary>& summaries) {
    std::ostringstream out;
    out << "car,track,preset,preset_mm_s,runs,finished,departures,failures,best_lap_s,"
           "median_lap_s,largest_offset_m\n";
    for (const Summary& s : summaries) {
        // Car variants and track files hold commas: quote them.
        out << '"' << s.car << "\",\"" << s.track << "\"," << s.preset << ','
            << preset_speed_mm_s(s.preset) << ',' << s.runs << ',' << s.finished << ','
            << s.departures << ',' << s.failures << ',' << lap_text(s.best_lap_s) << ','
            << lap_text(s.median_lap_s) << ',' << fixed(s.largest_offset_m, 4) << "\n";
    }
    return out.str();
}

// ordered_json keeps the keys in the order written here. Numbers are passed on unrounded, and a
// missing value is written as null instead of being left out, so the rows all have the same keys.
nlohmann::ordered_json table_json(const Grid& grid, const std::vector<Summary>& summaries,
                                  const std::vector<Fastest>& fastest) {
    auto optional = [](const std::optional<double>& v) -> nlohmann::ordered_json {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    // Made an array explicitly: a default value is null, so without rows the output would hold
    // null instead of an empty list.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const Summary& s : summaries) {
        rows.push_back({{"car", s.car},
                        {"track", s.track},
                        {"preset", s.preset},
                        {"preset_mm_s", preset_speed_mm_s(s.preset)},
                        {"runs", s.runs},
                        {"finished", s.finished},
                        {"departures", s.departures},
                        {"failures", s.failures},
                        {"best_lap_s", optional(s.best_lap_s)},
                        {"median_lap_s", optional(s.median_lap_s)},
                        {"largest_offset_m", s.largest_offset_m}});
    }
    nlohmann::ordered_json best = nlohmann::ordered_json::array();
    for (const Fastest& f : fastest) {
        // f.median_lap_s means something only once a preset was found, so both fields become null
        // together.
        best.push_back({{"car", f.car},
                        {"track", f.track},
                        {"preset", f.preset ? nlohmann::ordered_json(*f.preset) : nullptr},
                        {"median_lap_s", f.preset ? nlohmann::ordered_json(f.median_lap_s)
                                                  : nlohmann::ordered_json(nullptr)}});
    }
    // The library turns a brace list into an object when its elements are all pairs that start
    // with a string; adding an element of another shape would turn that level into an array.
    return {{"grid",
             {{"presets", grid.presets},
              {"tracks", grid.tracks},
              {"seeds", grid.seeds},
              {"cars", grid.cars},
              {"laps", grid.laps},
              {"time_limit_s", grid.time_limit_s},
              {"camera_noise_lsb", grid.camera_noise_lsb}}},
            {"summary", rows},
            {"fastest_clean_preset", best}};
}

}  // namespace carsim::sweep
