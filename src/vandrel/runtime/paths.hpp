// File-system paths: `path.resolve()` of a `pathlib.PosixPath` computed in
// C++, with pathlib's own call wherever the C++ walk cannot vouch for giving
// the same result; and the path-rule test of the ignore rules on the result.
#pragma once

#include "ref.hpp"

namespace vandrel {

/// `path.resolve()`.
///
/// For an exact `pathlib.PosixPath` whose class still has pathlib's own
/// `resolve` and whose `os.path.realpath` is still the path module's own,
/// the walk `os.path.realpath` makes (each component looked at, symbolic
/// links read and followed, ".." taken lexically after them, relative
/// paths against the current directory) runs in C++ on the
/// encoded text, and the result is `PosixPath(text)`, as `resolve` makes it.
/// Where that walk meets anything whose outcome differs between Python
/// versions or could raise (a link loop, a failure other than a missing
/// component, an unreadable current directory, a text that does not survive
/// encoding), it hands over to `path.resolve()` itself, which then gives
/// its own result or error. Any other object, a subclass of `PosixPath`
/// included, gets `path.resolve()`.
Ref resolve_path(PyObject* path);

/// `abs_path = path.resolve()` (as `resolve_path`), and the path-rule test
/// `abs_path == rule or rule in abs_path.parents` on it.
///
/// Where the C++ walk made `abs_path`, the test compares texts in C++ for a
/// rule that is exactly a `PosixPath` or `PurePosixPath` whose text pathlib
/// has already kept for its equality, while those classes still hold
/// pathlib's own `__eq__`, `parents`, `with_segments`, the kept text and
/// their shared flavour: the expression is then true exactly when the
/// rule's text is `abs_path`'s or an ancestor's. Any other rule, or the same
/// rule before pathlib has kept its text, gets the expression itself; since
/// that runs Python code which could reach `abs_path`, every later rule of
/// the same path does too.
class ResolvedPath {
public:
    explicit ResolvedPath(PyObject* path);

    /// `abs_path`.
    PyObject* get() const noexcept { return path_.get(); }

    /// `abs_path == rule or rule in abs_path.parents`, taken for its truth.
    bool is_or_is_below(PyObject* rule);

private:
    Ref path_;  ///< `abs_path`
    /// `str(abs_path)`, absolute and normalised, while no Python code has
    /// seen `abs_path`; empty where the C++ test cannot answer.
    Ref text_;
};

}  // namespace vandrel
