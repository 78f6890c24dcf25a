#pragma once

#include "platform/Tasks.h"

#include <memory>
#include <utility>

namespace SharedSnapshots {

// `contents` behind one pointer, never changed again: copying the pointer
// copies nothing. The last holder to let go frees it on the utility pool, as
// freeing a hundred thousand records holds the GUI thread for a visible moment.
template <typename T>
std::shared_ptr<const T> share(T contents)
{
    return std::shared_ptr<const T>(new T(std::move(contents)), [](const T* shared) {
        // A plain owner now: the pool's task is its last holder.
        Tasks::releaseOnPool(std::shared_ptr<const T>(shared));
    });
}

} // namespace SharedSnapshots
