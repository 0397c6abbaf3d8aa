// GPIOA-E (0x400FF000 + n * 0x40): output data with set/clear/toggle, direction, and the
// input data seen at the pins. One model claims the page of all five ports.
#pragma once

#include "register_table.h"

namespace k66f {

class Gpio : public RegisterModel<Gpio> {
public:
    bool has_events() const override { return false; }
    static constexpr uint32_t kBase = 0x400FF000;
    explicit Gpio(Soc& soc);

    bool is_output(unsigned port, unsigned pin) const {
        return (value(pddr_[port]) >> pin & 1u) != 0;
    }
    int output_level(unsigned port, unsigned pin) const {
        return static_cast<int>(value(pdor_[port]) >> pin & 1u);
    }

private:
    void pdor_written(unsigned port, const Write& w);
    void psor_written(unsigned port, const Write& w);
    void pcor_written(unsigned port, const Write& w);
    void ptor_written(unsigned port, const Write& w);
    void pddr_written(unsigned port, const Write& w);
    uint32_t pdir_read(unsigned port, uint32_t);
    void output_changed(unsigned port, uint32_t pins);
    void set_output(unsigned port, uint32_t pdor);

    unsigned pdor_[5], pddr_[5];
};

}  // namespace k66f
