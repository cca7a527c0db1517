// Filling a class's selector table from typed C++ members, once per class:
//
//   const Class& NSButton::runtime_class() {
//       static const Class& cls = ClassBuilder<NSButton>("NSButton", NSControl::runtime_class())
//           .property("title", &NSButton::title, &NSButton::setTitle)   // "title", "setTitle:"
//           .method("performClick:", &NSButton::performClick)
//           .build();
//       return cls;
//   }
//
// Arguments arrive as Values and are converted to the member's parameter types (a wrong type
// raises platform::TypeError); the result is converted back. A member whose last parameter is
// `const Block&` receives the call's block. A member or callable taking
// `(const Args&, const Block&)` receives the arguments as they are, whatever their number.
#pragma once

#include <cmath>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/recycling.h"
#include "platform/runtime/object.h"

namespace platform::runtime {

// ---------------------------------------------------------------- conversions

[[noreturn]] void conversion_error(const char* wanted, const Value& got);

template <class T, class = void>
struct Convert;

template <>
struct Convert<Value> {
    static const Value& from(const Value& v) { return v; }
    static Value to(Value v) { return v; }
};

template <>
struct Convert<bool> {
    // Numbers count by their value (the platform's BOOL), everything else by its truth.
    static bool from(const Value& v) {
        if (v.is_bool()) return v.as_bool();
        if (v.is_number()) return v.as_real() != 0;
        return v.truthy();
    }
    static Value to(bool b) { return Value(b); }
};

template <class T>
struct Convert<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>> {
    static T from(const Value& v) {
        if (v.is_int()) return static_cast<T>(v.as_int());
        if (v.is_real()) {
            double d = v.as_real();
            if (!std::isfinite(d)) conversion_error("a finite number", v);
            return static_cast<T>(static_cast<long long>(d));
        }
        if (v.is_bool()) return static_cast<T>(v.as_bool() ? 1 : 0);
        conversion_error("Integer", v);
    }
    static Value to(T t) { return Value(static_cast<long long>(t)); }
};

template <class T>
struct Convert<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static T from(const Value& v) {
        if (!v.is_number()) conversion_error("Float", v);
        return static_cast<T>(v.as_real());
    }
    static Value to(T t) { return Value(static_cast<double>(t)); }
};

template <>
struct Convert<std::string> {
    // Symbols count as text.
    static std::string from(const Value& v) {
        if (v.is_string()) return std::string(v.as_string());
        if (v.is_symbol()) return v.as_symbol().name;
        conversion_error("String", v);
    }
    static Value to(std::string s) { return Value(std::move(s)); }
};

template <>
struct Convert<Point> {
    static Point from(const Value& v);  // a point, or a list of two numbers
    static Value to(Point p) { return Value(p); }
};
template <>
struct Convert<Size> {
    static Size from(const Value& v);  // a size, or a list of two numbers
    static Value to(Size s) { return Value(s); }
};
template <>
struct Convert<Rect> {
    static Rect from(const Value& v);  // a rectangle, [[x, y], [w, h]] or [x, y, w, h]
    static Value to(Rect r) { return Value(r); }
};

template <>
struct Convert<Closure> {
    static Closure from(const Value& v) {
        if (v.is_nil()) return {};
        if (!v.is_closure()) conversion_error("Proc", v);
        return v.as_closure();
    }
    static Value to(Closure c) { return c ? Value(std::move(c)) : Value(); }
};

template <class T>
struct Convert<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<platform::Object, T>>> {
    static std::shared_ptr<T> from(const Value& v) {
        if (v.is_nil()) return nullptr;
        if (v.is_object()) {
            const ObjectRef& object = v.as_object();
            if (auto* t = detail::fast_cast<std::remove_const_t<T>>(object.get())) return std::shared_ptr<T>(object, t);
        }
        conversion_error("an object of another class", v);
    }
    static Value to(const std::shared_ptr<T>& t) {
        if (!t) return Value();
        return Value(std::static_pointer_cast<platform::Object>(std::const_pointer_cast<std::remove_const_t<T>>(t)));
    }
};

template <class T>
struct Convert<std::optional<T>> {
    static std::optional<T> from(const Value& v) {
        if (v.is_nil()) return std::nullopt;
        return Convert<T>::from(v);
    }
    static Value to(const std::optional<T>& t) { return t ? Convert<T>::to(*t) : Value(); }
};

// Lists: an array of convertible values (nil counts as the empty list).
template <class T>
struct Convert<std::vector<T>> {
    static std::vector<T> from(const Value& v) {
        std::vector<T> out;
        if (v.is_nil()) return out;
        if (!v.is_array()) conversion_error("Array", v);
        out.reserve(v.size());
        for (const Value& item : v.items()) out.push_back(Convert<T>::from(item));
        return out;
    }
    static Value to(const std::vector<T>& list) {
        Value out = Value::array();
        out.reserve(list.size());
        for (const T& item : list) out.push(Convert<T>::to(item));
        return out;
    }
};

template <class T>
decltype(auto) from_value(const Value& v) {
    return Convert<std::remove_cvref_t<T>>::from(v);
}
template <class T>
Value to_value(T&& t) {
    return Convert<std::remove_cvref_t<T>>::to(std::forward<T>(t));
}

// ---------------------------------------------------------------- binding members

namespace detail {

template <class... P>
struct Params {
    static constexpr std::size_t count = sizeof...(P);
    static constexpr bool takes_block = [] {
        if constexpr (sizeof...(P) == 0) {
            return false;
        } else {
            using Last = std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>;
            return std::is_same_v<std::remove_cvref_t<Last>, Block>;
        }
    }();
    static constexpr bool raw = [] {
        if constexpr (sizeof...(P) == 2) {
            using First = std::tuple_element_t<0, std::tuple<P...>>;
            using Second = std::tuple_element_t<1, std::tuple<P...>>;
            return std::is_same_v<std::remove_cvref_t<First>, Args> && std::is_same_v<std::remove_cvref_t<Second>, Block>;
        } else {
            return false;
        }
    }();
    static constexpr int arity = raw ? -1 : static_cast<int>(count - (takes_block ? 1 : 0));
};

// Calls `f(converted args..., [block])` and converts the result.
template <class R, class... P, class F, std::size_t... I>
Value invoke(F&& f, const Args& args, const Block& block, std::index_sequence<I...>) {
    using Ps = Params<P...>;
    using Tuple = std::tuple<P...>;
    auto call = [&]() -> decltype(auto) {
        if constexpr (Ps::raw) {
            return f(args, block);
        } else if constexpr (Ps::takes_block) {
            return f(from_value<std::tuple_element_t<I, Tuple>>(args[I])..., block);
        } else {
            return f(from_value<std::tuple_element_t<I, Tuple>>(args[I])...);
        }
    };
    if constexpr (std::is_void_v<R>) {
        call();
        return Value();
    } else {
        return to_value(call());
    }
}

template <class T, class R, class... P, class F>
Method make_method(F f) {
    using Ps = Params<P...>;
    constexpr std::size_t converted = Ps::raw ? 0 : Ps::count - (Ps::takes_block ? 1 : 0);
    return Method{[f = std::move(f)](Object& self, const Args& args, const Block& block) -> Value {
                      T& receiver = static_cast<T&>(self);
                      auto bound = [&](auto&&... a) -> decltype(auto) { return f(receiver, std::forward<decltype(a)>(a)...); };
                      return invoke<R, P...>(bound, args, block, std::make_index_sequence<converted>{});
                  },
                  Ps::arity};
}

template <class T, class C, class R, class... P>
Method bind(R (C::*pm)(P...)) {
    static_assert(std::is_base_of_v<C, T>);
    return make_method<T, R, P...>([pm](T& self, auto&&... a) -> decltype(auto) { return (self.*pm)(std::forward<decltype(a)>(a)...); });
}
template <class T, class C, class R, class... P>
Method bind(R (C::*pm)(P...) const) {
    static_assert(std::is_base_of_v<C, T>);
    return make_method<T, R, P...>([pm](T& self, auto&&... a) -> decltype(auto) { return (self.*pm)(std::forward<decltype(a)>(a)...); });
}

// Callables taking the receiver first: `[](NSView& view, double x) { ... }`.
template <class F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
template <class L, class R, class Self, class... P>
struct CallableTraits<R (L::*)(Self, P...) const> {
    using Result = R;
    using Receiver = std::remove_cvref_t<Self>;
    template <class T, class G>
    static Method method(G g) {
        return make_method<T, R, P...>([g = std::move(g)](T& self, auto&&... a) -> decltype(auto) {
            return g(static_cast<Receiver&>(self), std::forward<decltype(a)>(a)...);
        });
    }
};

template <class T, class F>
Method bind(F f) {
    if constexpr (std::is_member_function_pointer_v<F>) {
        return bind<T>(f);
    } else {
        return CallableTraits<F>::template method<T>(std::move(f));
    }
}

// Class-side callables take the class first: `[](const Class& cls, double red, ...) { ... }`.
template <class F>
struct ClassCallableTraits : ClassCallableTraits<decltype(&F::operator())> {};
template <class L, class R, class Self, class... P>
struct ClassCallableTraits<R (L::*)(Self, P...) const> {
    template <class G>
    static Method method(G g) {
        return make_method<Object, R, P...>([g = std::move(g)](Object& self, auto&&... a) -> decltype(auto) {
            return g(static_cast<const Class&>(self), std::forward<decltype(a)>(a)...);
        });
    }
};

std::string setter_name(std::string_view property);

}  // namespace detail

// Builds and registers one class. Made once, in the class's runtime_class().
template <class T>
class ClassBuilder {
public:
    // A class whose instances the plain constructor makes (T must be default-constructible).
    ClassBuilder(std::string name, const Class* superclass) : ClassBuilder(std::move(name), superclass, default_constructor()) {}
    ClassBuilder(std::string name, const Class& superclass) : ClassBuilder(std::move(name), &superclass) {}
    // A class with a constructor of its own, or none (nullptr: the nearest ancestor's).
    ClassBuilder(std::string name, const Class* superclass, Class::Constructor constructor)
        : cls_(Class::define_class(std::move(name), superclass, std::move(constructor))) {}

    template <class F>
    ClassBuilder& method(std::string selector, F f) {
        cls_->define(std::move(selector), detail::bind<T>(std::move(f)));
        return *this;
    }
    // A reader under `name` and a setter under "setName:".
    template <class G, class S>
    ClassBuilder& property(const std::string& name, G getter, S setter) {
        method(name, std::move(getter));
        return method(detail::setter_name(name), std::move(setter));
    }
    // A boolean property as the platform spells it: reader "isName" (also "name"), setter "setName:".
    template <class G, class S>
    ClassBuilder& bool_property(const std::string& name, G getter, S setter) {
        method("is" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])))) + name.substr(1), getter);
        return property(name, std::move(getter), std::move(setter));
    }
    ClassBuilder& raw(std::string selector, Method m) {
        cls_->define(std::move(selector), std::move(m));
        return *this;
    }
    template <class F>
    ClassBuilder& class_method(std::string selector, F f) {
        cls_->define_class_method(std::move(selector), detail::ClassCallableTraits<F>::method(std::move(f)));
        return *this;
    }
    ClassBuilder& inherited_hook(Class::InheritedHook hook) {
        cls_->set_inherited_hook(std::move(hook));
        return *this;
    }
    const Class& build() { return *cls_; }

private:
    static Class::Constructor default_constructor() {
        if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
            // Objects made by name come and go in numbers (an element and its helper for each
            // word of a layout): their blocks are recycled by size.
            return [] { return std::static_pointer_cast<Object>(std::allocate_shared<T>(platform::RecyclingAllocator<T>())); };
        } else {
            return nullptr;
        }
    }
    std::shared_ptr<Class> cls_;
};

}  // namespace platform::runtime
