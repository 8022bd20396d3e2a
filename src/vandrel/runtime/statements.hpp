// Python's compound statements spelled in C++: `try`/`except`,
// `try`/`finally` and `with`. Each one does what the statement does: the
// handler or clean-up runs with the pending exception as the one being
// handled (`sys.exception()`), so anything it raises chains to that
// exception as `__context__`, and `BaseException`s such as
// `KeyboardInterrupt` and `SystemExit` pass through every `except` that does
// not name them, running clean-ups on the way out.
#pragma once

#include "ops.hpp"

namespace vandrel {

/// The exception being handled, replaced for a scope as an `except` or
/// `finally` block replaces it; the previous one is back afterwards.
class HandlingScope {
public:
    explicit HandlingScope(PyObject* exception) : saved_(Ref::steal(PyErr_GetHandledException())) {
        PyErr_SetHandledException(exception);
    }
    ~HandlingScope() { PyErr_SetHandledException(saved_.get()); }
    HandlingScope(const HandlingScope&) = delete;
    HandlingScope& operator=(const HandlingScope&) = delete;

private:
    Ref saved_;
};

namespace detail {

/// Inside a `catch (...)` block: the pending Python exception, taken.
inline Ref take_exception() noexcept {
    set_python_error();
    return Ref::steal(PyErr_GetRaisedException());
}

/// Raise `exception` again and unwind.
[[noreturn]] inline void reraise(Ref exception) {
    PyErr_SetRaisedException(exception.release());
    throw PyError{};
}

}  // namespace detail

/// `try: body()` / `except type as exc: handler(exc)`. Exceptions that do not
/// match `type` propagate unchanged.
template <class Body, class Handler>
void try_except(PyObject* type, Body&& body, Handler&& handler) {
    Ref caught;
    try {
        body();
        return;
    } catch (...) {
        caught = detail::take_exception();
    }
    if (!PyErr_GivenExceptionMatches(caught.get(), type)) {
        detail::reraise(std::move(caught));
    }
    HandlingScope handling(caught.get());
    handler(caught.get());
}

/// `try: body()` / `finally: cleanup()`. When `body` raises, `cleanup` runs
/// and the exception propagates, unless `cleanup` raises one of its own.
template <class Body, class Cleanup>
void try_finally(Body&& body, Cleanup&& cleanup) {
    Ref pending;
    try {
        body();
    } catch (...) {
        pending = detail::take_exception();
    }
    if (!pending) {
        cleanup();
        return;
    }
    {
        HandlingScope handling(pending.get());
        cleanup();
    }
    detail::reraise(std::move(pending));
}

/// `try: body()` / `except BaseException: cleanup(); raise`: `cleanup`
/// runs only when `body` raises, and the exception propagates unless
/// `cleanup` raises one of its own.
template <class Body, class Cleanup>
void on_error(Body&& body, Cleanup&& cleanup) {
    Ref pending;
    try {
        body();
        return;
    } catch (...) {
        pending = detail::take_exception();
    }
    {
        HandlingScope handling(pending.get());
        cleanup();
    }
    detail::reraise(std::move(pending));
}

/// `with manager as value: body(value)`: `__enter__` and `__exit__` looked
/// up as special methods, `__exit__` called however the block ends, and an
/// exception suppressed when `__exit__` returns a true value.
template <class Body>
void with(PyObject* manager, Body&& body) {
    static const Name dunder_enter{"__enter__"}, dunder_exit{"__exit__"};
    Ref enter = lookup_special(manager, dunder_enter);
    if (!enter) {
        raise(PyExc_TypeError, "'%.200s' object does not support the context manager protocol",
              Py_TYPE(manager)->tp_name);
    }
    Ref exit = lookup_special(manager, dunder_exit);
    if (!exit) {
        raise(PyExc_TypeError,
              "'%.200s' object does not support the context manager protocol "
              "(missed __exit__ method)",
              Py_TYPE(manager)->tp_name);
    }
    Ref value = call(enter.get());
    Ref pending;
    try {
        body(value.get());
    } catch (...) {
        pending = detail::take_exception();
    }
    if (!pending) {
        call(exit.get(), {Py_None, Py_None, Py_None});
        return;
    }
    {
        HandlingScope handling(pending.get());
        Ref traceback = Ref::steal(PyException_GetTraceback(pending.get()));
        PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(pending.get()));
        Ref suppress =
            call(exit.get(), {type, pending.get(), traceback ? traceback.get() : Py_None});
        if (truthy(suppress.get())) {
            return;
        }
    }
    detail::reraise(std::move(pending));
}

}  // namespace vandrel
