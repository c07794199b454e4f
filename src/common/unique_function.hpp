/*
 * Hides a callable of any type behind a small virtual interface held by a unique_ptr, which is
 * what makes the wrapper movable but not copyable. Construction moves or copies the callable into
 * a heap-allocated Model, and a call goes through Concept to it. Destroying the wrapper destroys
 * the callable with everything it captured.
 */
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace plenx {

// A move-only callable. Command calls carry their one-shot resolver through queues and thread
// pools; std::function would demand that it be copyable.
template <typename Signature> class UniqueFunction;

template <typename R, typename... Args> class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() = default;

    // Without this condition, a non-const UniqueFunction lvalue would match here and be wrapped in
    // itself instead of reaching the deleted copy constructor.
    template <typename F,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction>>>
    UniqueFunction(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;

    explicit operator bool() const { return impl_ != nullptr; }

    // Needs a non-empty wrapper: impl_ is null after default construction and after a move, and is
    // not tested here.
    R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual R call(Args... args) = 0;
    };
    template <typename F> struct Model final : Concept {
        // F belongs to the class, so this takes rvalues only; an lvalue callable uses the copying
        // constructor below.
        explicit Model(F&& f) : fn(std::move(f)) {}
        explicit Model(const F& f) : fn(f) {}
        // For a void R the callable must return void itself, since a void function cannot return a
        // value.
        R call(Args... args) override { return fn(std::forward<Args>(args)...); }
        F fn;
    };
    std::unique_ptr<Concept> impl_;
};

using Job = UniqueFunction<void()>;

} // namespace plenx
