// A callable that binds a free function, an object with a member function, or a small
// trivially copyable function object, without allocating.
//
// The bound target is stored inside the Callback itself (object pointer plus member pointer,
// at most a few words), so binding and calling never touch the heap and can be done in
// interrupt context.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace hal {
[[noreturn]] void fatal(const char* message);
}

namespace mbed {

namespace detail {

// Whether an F& called with Args... gives something convertible to R (any result for void):
// std::is_invocable_r, which C++14 does not have.
template <typename R, typename F, typename Void, typename... Args>
struct InvocableAs : std::false_type {};
template <typename R, typename F, typename... Args>
struct InvocableAs<R, F, decltype(void(std::declval<F&>()(std::declval<Args>()...))), Args...>
    : std::integral_constant<
          bool, std::is_void<R>::value ||
                    std::is_convertible<decltype(std::declval<F&>()(std::declval<Args>()...)),
                                        R>::value> {};

// The object that emplace_functor() placed in `storage`.
template <typename F>
const F* stored(const unsigned char* storage) {
#if defined(__cpp_lib_launder)
    return std::launder(reinterpret_cast<const F*>(storage));
#else
    return reinterpret_cast<const F*>(storage);
#endif
}

}  // namespace detail

template <typename Signature>
class Callback;

template <typename R, typename... Args>
class Callback<R(Args...)> {
    class Undefined;
    // Large enough for a member function pointer of any single-inheritance class, or for a
    // function object of that size.
    static constexpr std::size_t kStorage = sizeof(void(Undefined::*)()) + sizeof(void*);

public:
    Callback() = default;

    Callback(R (*function)(Args...)) {
        if (function != nullptr) {
            emplace_functor(function);
        }
    }

    template <typename T, typename U>
    Callback(U* object, R (T::*method)(Args...)) {
        bind_method(static_cast<T*>(object), method);
    }

    template <typename T, typename U>
    Callback(const U* object, R (T::*method)(Args...) const) {
        bind_method(static_cast<const T*>(object), method);
    }

    // Any small, trivially copyable function object (for example a lambda capturing a pointer).
    template <typename F,
              typename = std::enable_if_t<!std::is_same<std::decay_t<F>, Callback>::value &&
                                          !std::is_pointer<std::decay_t<F>>::value &&
                                          detail::InvocableAs<R, F, void, Args...>::value>>
    Callback(F functor) {
        emplace_functor(functor);
    }

    explicit operator bool() const { return _thunk != nullptr; }

    R call(Args... args) const {
        if (_thunk == nullptr) {
            hal::fatal("call of an empty Callback");
        }
        return _thunk(_storage, std::forward<Args>(args)...);
    }

    R operator()(Args... args) const { return call(std::forward<Args>(args)...); }

private:
    template <typename Object, typename Method>
    struct BoundMethod {
        Object* object;
        Method method;
        R operator()(Args... args) const { return (object->*method)(std::forward<Args>(args)...); }
    };

    template <typename Object, typename Method>
    void bind_method(Object* object, Method method) {
        emplace_functor(BoundMethod<Object, Method>{object, method});
    }

    template <typename F>
    void emplace_functor(const F& functor) {
        static_assert(sizeof(F) <= kStorage, "callback target too large to store inline");
        static_assert(alignof(F) <= alignof(std::max_align_t), "callback target over-aligned");
        static_assert(std::is_trivially_copyable<F>::value,
                      "callback target must be trivially copyable");
        new (_storage) F(functor);
        _thunk = [](const unsigned char* storage, Args... args) -> R {
            const F& target = *detail::stored<F>(storage);
            return const_cast<F&>(target)(std::forward<Args>(args)...);
        };
    }

    alignas(std::max_align_t) unsigned char _storage[kStorage] = {};
    R (*_thunk)(const unsigned char*, Args...) = nullptr;
};

template <typename R, typename... Args>
Callback<R(Args...)> callback(R (*function)(Args...)) {
    return Callback<R(Args...)>(function);
}

template <typename T, typename U, typename R, typename... Args>
Callback<R(Args...)> callback(U* object, R (T::*method)(Args...)) {
    return Callback<R(Args...)>(object, method);
}

template <typename T, typename U, typename R, typename... Args>
Callback<R(Args...)> callback(const U* object, R (T::*method)(Args...) const) {
    return Callback<R(Args...)>(object, method);
}

}  // namespace mbed
