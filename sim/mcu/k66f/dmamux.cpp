/*
 * Turns the request levels of the peripherals into one request line per eDMA channel. A level
 * change is stored by source number, then each channel routed to that source recomputes its output
 * from its CHCFG, the stored level and, when triggered, its armed flag. Only output changes reach
 * the eDMA. A PIT expiry arms a triggered channel, and the start of a minor loop disarms it until
 * a later expiry. Acknowledges travel the other way, from the eDMA to the routed source.
 */
#include "dmamux.h"

#include "soc.h"

namespace k66f {

namespace dma_source {
// Indexed by source number, so the order must match the dma_source constants and reserved numbers
// keep their place.
const char* const kNames[kCount] = {
    "disabled",
    "reserved",
    "UART0 receive",
    "UART0 transmit",
    "UART1 receive",
    "UART1 transmit",
    "UART2 receive",
    "UART2 transmit",
    "UART3 receive",
    "UART3 transmit",
    "UART4",
    "reserved",
    "I2S0 receive",
    "I2S0 transmit",
    "SPI0 receive",
    "SPI0 transmit",
    "SPI1",
    "SPI2",
    "I2C0 or I2C3",
    "I2C1 or I2C2",
    "FTM0 channel 0",
    "FTM0 channel 1",
    "FTM0 channel 2",
    "FTM0 channel 3",
    "FTM0 channel 4",
    "FTM0 channel 5",
    "FTM0 channel 6",
    "FTM0 channel 7",
    "FTM1 channel 0",
    "FTM1 channel 1",
    "FTM2 channel 0",
    "FTM2 channel 1",
    "FTM3 channel 0",
    "FTM3 channel 1",
    "FTM3 channel 2",
    "FTM3 channel 3",
    "FTM3 channel 4",
    "FTM3 channel 5",
    "FTM3 channel 6",
    "FTM3 channel 7",
    "ADC0",
    "ADC1",
    "CMP0",
    "CMP1",
    "CMP2",
    "DAC0",
    "DAC1",
    "CMT",
    "PDB",
    "PORTA",
    "PORTB",
    "PORTC",
    "PORTD",
    "PORTE",
    "IEEE 1588 timer 0",
    "IEEE 1588 timer 1",
    "IEEE 1588 timer 2",
    "IEEE 1588 timer 3",
    "always enabled",
    "always enabled",
    "always enabled",
    "always enabled",
    "always enabled",
    "always enabled",
};
}  // namespace dma_source

namespace {
constexpr uint32_t kEnbl = 1u << 7;
constexpr uint32_t kTrig = 1u << 6;
// Six bits give 0 to 63, so a masked SOURCE is a valid index into source_ without a check.
constexpr uint32_t kSource = 0x3Fu;
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"CHCFG#", {{"ENBL", 7}, {"TRIG", 6}, {"SOURCE", 5, 0}}},
};
// clang-format on
}  // namespace

Dmamux::Dmamux(Soc& soc) : RegisterModel(soc, "DMAMUX", kBase, 0x1000, gates::kDmamux) {
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        // TRIG exists on the channels the PIT can trigger; elsewhere it reads 0.
        const uint32_t writable = ch < kTriggered ? 0xFFu : 0xBFu;
        chcfg_[ch] = add({ch, "CHCFG" + std::to_string(ch), 1, 0, writable, 0, nullptr,
                          &Dmamux::chcfg_written, ch});
    }
    name_fields(kFields);
}

void Dmamux::reset() {
    RegisterModel::reset();
    source_.fill(false);
    out_.fill(false);
    armed_.fill(false);
    waiting_since_.fill(0);
    // The always-on sources go high again after the fill; otherwise a channel routed to one would
    // have no request after a reset.
    for (unsigned s = dma_source::kAlwaysOn0; s < dma_source::kCount; ++s) {
        source_[s] = true;
    }
}

void Dmamux::chcfg_written(unsigned ch, const Write& w) {
    // Only a change of ENBL or TRIG restarts the wait. Rewriting 0xFA as 0xFB moves the channel
    // from source 58 to 59 and keeps its armed state.
    if (ch < kTriggered && (w.after & (kEnbl | kTrig)) != (w.before & (kEnbl | kTrig))) {
        armed_[ch] = false;  // the trigger counts from now
        waiting_since_[ch] = soc().host.now();
    }
    update(ch, soc().host.now());
}

// With CHCFG at 0xFA (ENBL, TRIG, source 58) the output is high only while the channel is armed;
// at 0xBA the source's level alone decides.
void Dmamux::update(unsigned ch, mcu::Picos t) {
    const uint32_t cfg = value(chcfg_[ch]);
    bool out = (cfg & kEnbl) != 0 && source_[cfg & kSource];
    if (ch < kTriggered && (cfg & kTrig) != 0) {
        out = out && armed_[ch];
    }
    if (out != out_[ch]) {
        out_[ch] = out;
        soc().edma.hardware_request(ch, out, t);
    }
}

void Dmamux::source_changed(unsigned source, bool asserted) {
    // A repeated level is dropped here, so models may report their level again without effect.
    if (source >= dma_source::kCount || source_[source] == asserted) {
        return;
    }
    source_[source] = asserted;
    // Several channels may select the same source, so the search does not stop at the first match.
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        if ((value(chcfg_[ch]) & kSource) == source) {
            update(ch, soc().host.now());
        }
    }
}

void Dmamux::serviced(unsigned ch, mcu::Picos t) {
    if (ch < kTriggered && (value(chcfg_[ch]) & kTrig) != 0 && armed_[ch]) {
        // Disarming comes before the update, so the output falls even while the source still asks:
        // one expiry lets one request through.
        armed_[ch] = false;
        waiting_since_[ch] = t;
        update(ch, waiting_since_[ch]);
    }
}

void Dmamux::acknowledge(unsigned ch, mcu::Picos t) {
    const uint32_t cfg = value(chcfg_[ch]);
    // The source is looked up when the loop ends, so a channel disabled in the meantime
    // acknowledges nothing.
    if ((cfg & kEnbl) != 0) {
        soc().dma_done(cfg & kSource, t);
    }
}

// A channel already armed changes nothing at the PIT's next expiry, so only the channels
// waiting for their trigger have an event.
mcu::Picos Dmamux::next_event() const {
    mcu::Picos next = kNever;
    for (unsigned ch = 0; ch < kTriggered; ++ch) {
        if ((value(chcfg_[ch]) & (kEnbl | kTrig)) == (kEnbl | kTrig) && !armed_[ch]) {
            // Searching from the last trigger seen, not from the present, keeps an expiry that is
            // already due from being skipped.
            next = std::min(next, soc().pit.next_expiry_after(ch, waiting_since_[ch]));
        }
    }
    return next;
}

void Dmamux::advance(mcu::Picos now) {
    for (unsigned ch = 0; ch < kTriggered; ++ch) {
        if ((value(chcfg_[ch]) & (kEnbl | kTrig)) != (kEnbl | kTrig) || armed_[ch]) {
            continue;
        }
        // The expiry's own time is passed on, not `now`. A channel waiting since 100 with an
        // expiry at 250 is armed as of 250 even if `now` is 300.
        const mcu::Picos t = soc().pit.next_expiry_after(ch, waiting_since_[ch]);
        if (t <= now) {
            armed_[ch] = true;
            waiting_since_[ch] = t;
            update(ch, t);
        }
    }
}

}  // namespace k66f
