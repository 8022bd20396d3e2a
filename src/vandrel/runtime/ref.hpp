// Owned references and the error model shared by every vandrel module.
//
// Ownership rules
// ---------------
// * A `Ref` owns exactly one strong reference, or nothing. It is the only
//   place in vandrel where reference counts change by hand.
// * `Ref::steal(p)` consumes a new reference (what most C API calls return);
//   `Ref::borrow(p)` takes a new reference to a borrowed pointer. There is no
//   implicit conversion from a raw pointer, so every adoption says which.
// * A bare `PyObject*` in vandrel code is always borrowed and is never kept
//   across a call that may run Python code, unless a `Ref` or a live argument
//   array keeps it alive.
//
// Errors
// ------
// * `PyError` stands for "a Python exception is already set". C++ code raises
//   it through `check(...)` or `raise(...)`, lets it unwind through RAII, and
//   every entry point from the interpreter (see `guard`) turns it back into a
//   `NULL` / `-1` return. Bodies therefore read straight like their algorithm.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <new>
#include <utility>

namespace vandrel {

/// Thrown when a Python exception has been set and must propagate.
struct PyError {};

/// Raise `type` with a printf-style message and unwind.
template <class... Args>
[[noreturn]] void raise(PyObject* type, const char* format, Args... args) {
    PyErr_Format(type, format, args...);
    throw PyError{};
}

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref& other) noexcept : ptr_(Py_XNewRef(other.ptr_)) {}
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~Ref() { Py_XDECREF(ptr_); }

    Ref& operator=(Ref other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    /// Adopt a new reference (the caller gives up its ownership).
    static Ref steal(PyObject* ptr) noexcept { return Ref(ptr); }
    /// Take a new reference to a borrowed pointer.
    static Ref borrow(PyObject* ptr) noexcept { return Ref(Py_XNewRef(ptr)); }
    /// The `None` singleton, owned.
    static Ref none() noexcept { return borrow(Py_None); }
    static Ref boolean(bool value) noexcept { return borrow(value ? Py_True : Py_False); }

    PyObject* get() const noexcept { return ptr_; }
    /// Hand the reference to the caller (for returning to the interpreter).
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    bool is_none() const noexcept { return ptr_ == Py_None; }

private:
    explicit Ref(PyObject* ptr) noexcept : ptr_(ptr) {}
    PyObject* ptr_ = nullptr;
};

/// Adopt the result of a C API call that returns a new reference or NULL.
inline Ref check(PyObject* result) {
    if (!result) {
        throw PyError{};
    }
    return Ref::steal(result);
}

/// Check the status of a C API call that returns -1 on error.
inline int check_status(int status) {
    if (status < 0) {
        throw PyError{};
    }
    return status;
}

/// Inside a `catch (...)` block: make sure the C++ exception being handled
/// stands as a Python error (`PyError` means one is set already).
inline void set_python_error() noexcept {
    try {
        throw;
    } catch (const PyError&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "vandrel: unexpected C++ exception");
    }
}

/// Run `body` at an entry point from the interpreter: a C++ exception
/// becomes the matching Python error and the `failure` return value.
template <class Result, class Body>
Result guard(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_python_error();
    }
    return failure;
}

/// One level of the interpreter's recursion guard, held for a scope. Every
/// native entry point and every recursive walk over user data takes one, so
/// deep or cyclic data raises RecursionError instead of exhausting the C
/// stack. `where` completes the message: "maximum recursion depth exceeded"
/// followed by it.
class RecursionScope {
public:
    explicit RecursionScope(const char* where) {
        if (Py_EnterRecursiveCall(where)) {
            throw PyError{};
        }
    }
    ~RecursionScope() { Py_LeaveRecursiveCall(); }
    RecursionScope(const RecursionScope&) = delete;
    RecursionScope& operator=(const RecursionScope&) = delete;
};

/// An interned name, made on first use and kept for the life of the process
/// (interned strings are immortal). Declared `constexpr Name x{"text"};` at
/// the top of a source, so that its text is known when tables naming it are
/// compiled (the interned object and its binding are kept in mutable
/// members), or `static const Name x{"text"};` inside a function.
class Name {
public:
    constexpr explicit Name(const char* text) noexcept : text_(text) {}
    PyObject* get() const {
        if (!object_) {
            object_ = PyUnicode_InternFromString(text_);
            if (!object_) {
                throw PyError{};
            }
        }
        return object_;
    }
    constexpr const char* text() const noexcept { return text_; }

    /// What the name was last found bound to in a module's namespace, and
    /// the epoch of the watched namespaces then (see `global`).
    struct Binding {
        PyObject* dict = nullptr;  ///< compared only
        std::uint64_t epoch = 0;
        PyObject* value = nullptr;  ///< held by `dict` while the epoch stands
    };
    Binding& binding() const noexcept { return binding_; }

private:
    const char* text_;
    mutable PyObject* object_ = nullptr;
    mutable Binding binding_;
};

}  // namespace vandrel
