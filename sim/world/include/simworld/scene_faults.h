// What the camera sees changed by faults of the track and of the light: gaps in a border line,
// a border missing for a stretch, another track's piece crossing, glare, a shadow band and a
// lighting gradient along the track.
//
// The camera's pixels look at short stretches of one line across the car's path. Each stretch is
// placed on the track through the centreline point nearest the view line's middle: its arc
// length along the track and its offset across it (the view line is short, 0.9 m, against the
// track's curves, so one projection serves all 128 pixels). Marks on the ground change a
// stretch's mean reflectance by the share of it they cover; light changes scale it.
#pragma once

#include <vector>

#include "simworld/faults.h"
#include "simworld/track.h"

namespace sim {

class SceneFaults {
public:
    // Takes the faults of the kinds that change the scene and ignores the others.
    SceneFaults(const Track& track, const std::vector<Fault>& faults);

    bool empty() const {
        return gaps_.empty() && crossings_.empty() && glares_.empty() && shadows_.empty() &&
               !gradient_;
    }

    // For `points` ground points (xs, ys) bounding the pixels' stretches, of which the middle
    // one projects to `view` on the centreline: changes means[0..points-2] (each stretch's mean
    // reflectance) and sets light[0..points-2] to each stretch's share of the hall's lighting.
    void apply(const TrackProjection& view, const double* xs, const double* ys, int points,
               double* means, double* light) const;

private:
    struct Gap {  // a stretch of one border line without its tape
        bool left;
        double from_m;
        double length_m;
    };
    struct Crossing {
        double x_m, y_m;  // where its axis crosses our centreline
        double dx, dy;    // its direction
        double reach_m;   // how far its piece reaches from our centreline either way
        std::vector<double> line_offsets_m;  // its dark lines, across its axis
    };
    struct Glare {
        double from_m, length_m, offset_m, width_m, strength;
    };
    struct Shadow {
        double from_m, length_m, light;
    };
    struct Gradient {
        double start, end;
    };

    // Arc length `s` lies in [from, from + length) along the closed track.
    bool within(double s, double from_m, double length_m) const;

    double length_m_;
    double half_width_m_;
    double line_width_m_;
    double surface_;
    double line_;
    std::vector<Gap> gaps_;
    std::vector<Crossing> crossings_;
    std::vector<Glare> glares_;
    std::vector<Shadow> shadows_;
    bool gradient_ = false;
    Gradient gradient_values_{1.0, 1.0};
};

}  // namespace sim
