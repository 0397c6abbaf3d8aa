// A value holder whose construction and every write pass through a compile-time chain of value
// modifiers. Reads return the held value as it is.
//
//     atoms::Value<float, atoms::Clamped> angle(0, {-90, 90});
//     angle = 120;  // holds 90
#pragma once

namespace atoms {

// Bounds a value to [bottom, top]. The upper bound is tested first, so with bottom > top every
// value above `top` yields `top` and every other value yields `bottom`. Both tests are ordered
// comparisons, so a NaN passes through unchanged.
template <typename T>
struct Clamped {
    T bottom;
    T top;

    T process(const T& new_value) const {
        if (new_value > top) {
            return top;
        }
        if (new_value < bottom) {
            return bottom;
        }
        return new_value;
    }
};

// One level of the modifier chain per modifier template in `Modifiers`. Each level holds its
// modifier, applies it and hands the result to the level it derives from; the level with no
// modifier ends the chain and returns what it receives. So the modifiers apply in the order
// they are listed. `initial` runs once on construction, `set` on every write; both are only for
// the holder and the next level up.
template <typename ValType, template <typename> class... Modifiers>
class ValueMod;

template <typename ValType>
class ValueMod<ValType> {
protected:
    ValType initial(const ValType& v) const { return v; }
    ValType set(const ValType& value) const { return value; }
};

template <typename ValType, template <typename> class Modifier, template <typename> class... Rest>
class ValueMod<ValType, Modifier, Rest...> : private ValueMod<ValType, Rest...> {
    using Next = ValueMod<ValType, Rest...>;

public:
    ValueMod(Modifier<ValType> own, Rest<ValType>... rest) : Next(rest...), modifier(own) {}

protected:
    ValType initial(const ValType& value) const {
        const ValType new_val = modifier.process(value);
        return Next::initial(new_val);
    }

    ValType set(const ValType& value) const {
        const ValType new_value = modifier.process(value);
        return Next::set(new_value);
    }

private:
    Modifier<ValType> modifier;
};

// Holds one ValType that is always a result of the chain: of `initial` applied to the
// constructor's value, or of `set` applied to the latest written value.
template <typename ValType, template <typename> class... Modifiers>
class Value : private ValueMod<ValType, Modifiers...> {
    using Chain = ValueMod<ValType, Modifiers...>;

public:
    Value(ValType val, Modifiers<ValType>... modifiers)
        : Chain(modifiers...), value(Chain::initial(val)) {}

    void set(const ValType& new_value) { value = Chain::set(new_value); }

    Value& operator=(const ValType& new_value) {
        set(new_value);
        return *this;
    }

    operator ValType() const { return value; }
    ValType get() const { return value; }

private:
    ValType value;
};

}  // namespace atoms
