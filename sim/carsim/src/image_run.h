// The car's image on the emulated K66F in the host build's place: loaded and wired to the board
// from the run's ImageConfig, watched while it runs, and summed up at the end as ImageFigures
// (the chip's own counts and what was measured on the image).
#pragma once

#include <memory>
#include <vector>

#include "carsim/config.h"
#include "carsim/run.h"
#include "mcu/emulated_mcu.h"

namespace carsim {

class ImageRun {
public:
    // Loads the image onto a chip on `board` with its debugger, I/O trace, scheduled inputs and
    // wiring. Throws InputError when the image cannot be loaded, an option cannot be met, or an
    // analog level is put on a pin the world drives.
    ImageRun(vboard::Board& board, const ImageConfig& config);
    ImageRun(const ImageRun&) = delete;
    ImageRun& operator=(const ImageRun&) = delete;

    mcu::EmulatedMcu& chip() { return *chip_; }
    // The chip's summary at the end of the run.
    ImageFigures figures() const;

private:
    // Measurements on the car's image, from its own symbols and the chip's pins.
    struct Measurements {
        std::vector<uint32_t> work_us;
        std::vector<std::vector<mcu::Picos>> rising;  // per motor pin
    };
    void measure();

    // The chip's hooks write into the measurements: they go after the chip.
    Measurements measurements_;
    std::unique_ptr<mcu::EmulatedMcu> chip_;
};

}  // namespace carsim
