// Registers declared as a table, and the model base that serves accesses from it.
//
// Each model lists its registers once: offset, name, width, reset value, which bits a write
// stores, which bits a write of 1 clears, and optionally what a read returns or what a write
// does beyond storing. RegisterModel turns the bus's 1-, 2- and 4-byte accesses into accesses
// of those registers (a narrower access touches some byte lanes of one register, a wider one
// spans consecutive registers), answers kUnclaimed for an offset no register covers and
// kBusFault when the model's clock gate in the SIM is closed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mcu/peripheral.h"

namespace k66f {

class Soc;

// A clock gate: bit `bit` of SIM_SCGC`reg` (1..7). reg 0 means the model is not gated.
struct Gate {
    uint8_t reg = 0;
    uint8_t bit = 0;
};

// What a write hook is told: the register's value before and after the store, the value the
// bus wrote (shifted to its byte lanes) and which lanes it covered.
struct Write {
    uint32_t before;
    uint32_t after;
    uint32_t value;
    uint32_t lanes;
    bool sets(uint32_t bits) const { return (value & lanes & bits) != 0; }
};

template <class M>
struct Register {
    uint32_t offset;
    std::string name;
    uint8_t width;  // bytes
    uint32_t reset;
    uint32_t writable;  // bits a write stores
    uint32_t w1c = 0;   // bits a write of 1 clears
    // Returns what the bus reads (the stored value otherwise). Called once per access.
    uint32_t (M::*on_read)(unsigned index, uint32_t stored) = nullptr;
    // Called after the store.
    void (M::*on_write)(unsigned index, const Write& w) = nullptr;
    // Several registers alike (PCR0..31, the PIT's channels) share hooks; this tells them apart.
    unsigned index = 0;
};

// Stops the program: `model`'s field table has a slip at `pattern` (`what`).
[[noreturn]] void bad_field_table(const char* model, const char* pattern, const char* what);

// What every model has apart from its table: the chip around it and its clock gate.
class ModelBase : public mcu::Peripheral {
public:
    ModelBase(Soc& soc, Gate gate) : soc_(soc), gate_(gate) {}
    Gate gate() const { return gate_; }

protected:
    bool gate_open() const;
    Soc& soc() const { return soc_; }
    // The program asked for something the model does not implement (`field`, e.g.
    // "ADC0.SC2.DMAEN", and what it does): the run ends saying so, rather than the feature
    // silently doing nothing.
    void unmodelled_feature(const std::string& field, const char* what) const;

private:
    Soc& soc_;
    Gate gate_;
};

template <class M>
class RegisterModel : public ModelBase {
public:
    RegisterModel(Soc& soc, const char* name, uint32_t base, uint32_t size, Gate gate = {})
        : ModelBase(soc, gate), name_(name), base_(base), size_(size), slot_(size, kNone) {}

    const char* name() const override { return name_; }
    uint32_t base() const override { return base_; }
    uint32_t size() const override { return size_; }

    mcu::Access read(uint32_t offset, unsigned size, uint32_t& value) override {
        if (!gate_open()) {
            return mcu::Access::kBusFault;
        }
        value = 0;
        for (unsigned done = 0; done < size;) {
            const int slot = find(offset + done);
            if (slot < 0) {
                return mcu::Access::kUnclaimed;
            }
            Register<M>& r = regs_[slot];
            const unsigned lane = offset + done - r.offset;
            const unsigned bytes = std::min<unsigned>(r.width - lane, size - done);
            uint32_t v = values_[slot];
            if (r.on_read != nullptr) {
                v = (self().*r.on_read)(r.index, v);
            }
            v = (v >> (8 * lane)) & mask_of(bytes);
            value |= v << (8 * done);
            done += bytes;
        }
        return mcu::Access::kOk;
    }

    mcu::Access write(uint32_t offset, unsigned size, uint32_t value) override {
        if (!gate_open()) {
            return mcu::Access::kBusFault;
        }
        // Check the whole access first so that an unclaimed part writes nothing.
        for (unsigned done = 0; done < size;) {
            const int slot = find(offset + done);
            if (slot < 0) {
                return mcu::Access::kUnclaimed;
            }
            done += std::min<unsigned>(regs_[slot].width - (offset + done - regs_[slot].offset),
                                       size - done);
        }
        for (unsigned done = 0; done < size;) {
            const int slot = find(offset + done);
            Register<M>& r = regs_[slot];
            const unsigned lane = offset + done - r.offset;
            const unsigned bytes = std::min<unsigned>(r.width - lane, size - done);
            Write w;
            w.lanes = mask_of(bytes) << (8 * lane);
            w.value = ((value >> (8 * done)) & mask_of(bytes)) << (8 * lane);
            w.before = values_[slot];
            uint32_t v = (w.before & ~(r.writable & w.lanes)) | (w.value & r.writable);
            v &= ~(w.value & r.w1c);
            values_[slot] = v;
            w.after = v;
            if (tagged_[slot] != 0 && !check_tags(static_cast<unsigned>(slot), w)) {
                return mcu::Access::kOk;  // the run ends
            }
            if (r.on_write != nullptr) {
                (self().*r.on_write)(r.index, w);
            }
            done += bytes;
        }
        return mcu::Access::kOk;
    }

    // A register without a read hook is read as it is held: its reading changes nothing; nor
    // does one whose hook the model says leaves every next event as it was.
    bool read_changed_nothing(uint32_t offset, unsigned size) const override {
        for (unsigned done = 0; done < size;) {
            const int slot = find(offset + done);
            if (slot < 0 || (regs_[slot].on_read != nullptr &&
                             !M::read_hook_changes_no_event(regs_[slot].on_read))) {
                return false;
            }
            done += std::min<unsigned>(regs_[slot].width - (offset + done - regs_[slot].offset),
                                       size - done);
        }
        return true;
    }

    std::string register_name(uint32_t offset) const override {
        const int slot = find(offset);
        return slot < 0 ? std::string() : std::string(name_) + "." + regs_[slot].name;
    }
    std::optional<uint32_t> held_value(uint32_t offset) const override {
        const int slot = find(offset);
        return slot < 0 ? std::nullopt : std::optional<uint32_t>(values_[slot]);
    }
    const mcu::Fields* fields(uint32_t offset) const override {
        const int slot = find(offset);
        return slot < 0 ? nullptr : fields_[slot];
    }

    void reset() override {
        for (size_t i = 0; i < regs_.size(); ++i) {
            values_[i] = regs_[i].reset;
        }
    }

    // Whether a read through `hook` leaves every model's next_event() as it was (a counter
    // computed from the time, a latch no event depends on). A model that has such hooks says
    // so with a function of the same name; the others' hooks are taken to change something.
    static bool read_hook_changes_no_event(uint32_t (M::*hook)(unsigned, uint32_t)) {
        (void)hook;
        return false;
    }

protected:
    // Adds a register to the table; returns its slot for value()/set().
    unsigned add(Register<M> r) {
        const unsigned slot = static_cast<unsigned>(regs_.size());
        for (unsigned b = 0; b < r.width; ++b) {
            slot_.at(r.offset + b) = static_cast<int16_t>(slot);
        }
        values_.push_back(r.reset);
        fields_.push_back(nullptr);
        tagged_.push_back(0);
        regs_.push_back(std::move(r));
        return slot;
    }
    // Bits `mask` of register `slot` are a field (`field`, doing `what`) the model does not
    // implement: a write that moves them from their reset value ends the run, naming the
    // register and the field.
    void unmodelled(unsigned slot, uint32_t mask, const char* field, const char* what) {
        tags_.push_back({slot, mask, field, what});
        tagged_[slot] = 1;
    }
    // Names the fields of the registers added so far from `table` (the first pattern a
    // register's name matches); the table must outlive the model.
    // A pattern that names no register, or a field outside its register or overlapping another,
    // is a slip in the table: the model stops the program at construction, saying which.
    void name_fields(const mcu::FieldTable& table) {
        for (const mcu::RegisterFields& entry : table) {
            bool used = false;
            for (size_t slot = 0; slot < regs_.size(); ++slot) {
                if (fields_[slot] == nullptr &&
                    mcu::name_matches(entry.pattern, regs_[slot].name)) {
                    check_fields(entry, regs_[slot].width);
                    fields_[slot] = &entry.fields;
                    used = true;
                }
            }
            if (!used) {
                bad_field_table(name_, entry.pattern, "names no register");
            }
        }
    }
    uint32_t value(unsigned slot) const { return values_[slot]; }
    void set(unsigned slot, uint32_t v) { values_[slot] = v; }

private:
    static constexpr int16_t kNone = -1;
    static uint32_t mask_of(unsigned bytes) {
        return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1u;
    }
    int find(uint32_t offset) const { return offset < size_ ? slot_[offset] : kNone; }
    M& self() { return static_cast<M&>(*this); }
    void check_fields(const mcu::RegisterFields& entry, unsigned width) const {
        uint32_t seen = 0;
        for (const mcu::Field& f : entry.fields) {
            if (f.msb < f.lsb || f.msb >= 8 * width || (seen & f.mask()) != 0) {
                bad_field_table(name_, entry.pattern, f.name);
            }
            seen |= f.mask();
        }
    }
    bool check_tags(unsigned slot, const Write& w) {
        for (const Tag& t : tags_) {
            if (t.slot == slot && (w.lanes & t.mask) != 0 &&
                (w.after & t.mask) != (regs_[slot].reset & t.mask)) {
                unmodelled_feature(std::string(name_) + "." + regs_[slot].name + "." + t.field,
                                   t.what);
                return false;
            }
        }
        return true;
    }

    struct Tag {
        unsigned slot;
        uint32_t mask;
        const char* field;
        const char* what;
    };

    const char* name_;
    uint32_t base_;
    uint32_t size_;
    std::vector<int16_t> slot_;  // register slot of each byte offset
    std::vector<Register<M>> regs_;
    std::vector<uint32_t> values_;
    std::vector<const mcu::Fields*> fields_;  // named fields of each register, if any
    std::vector<uint8_t> tagged_;             // a register with unmodelled fields
    std::vector<Tag> tags_;
};

}  // namespace k66f
