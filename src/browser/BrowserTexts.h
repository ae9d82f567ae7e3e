#pragma once

#include <QString>

#include <exception>

namespace tesmor {

// How an awaited step ended: the exception it threw, or none. (A coroutine's task cannot carry a
// bare exception_ptr as its value.)
struct Outcome {
    std::exception_ptr failure;
    explicit operator bool() const { return !failure; }
};

// The text a failure shows: StorageError carries the user-facing text, platform errors their own.
QString describe(const std::exception_ptr &error);

// A name as the browser's texts quote it: “name”, in its readable form.
QString quoted(const QString &name);

// Why a name that would lead out of its folder was not used.
QString refusedNameText(const QString &name);

} // namespace tesmor
