// File-system paths: `path.resolve()` of a `pathlib.PosixPath` computed in
// C++, with pathlib's own call wherever the C++ walk cannot vouch for giving
// the same result.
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

}  // namespace vandrel
