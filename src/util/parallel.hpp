#pragma once

// Spreading independent pieces of work over the machine's cores.

#include <cstddef>
#include <functional>

namespace vorla::util {

/// Calls `work(i)` once for every i in [0, count), on the calling thread and on up to one more
/// thread per further core, each thread taking the next index as it finishes one. Returns when
/// every call has returned. Fewer than `min_per_thread` items per thread are not worth a thread:
/// small counts run on the calling thread alone, in index order. `work` must be safe to call
/// from several threads at once. An exception thrown by `work` stops the handing out of further
/// items and is rethrown here once every thread has finished.
void parallel_for(std::size_t count, std::size_t min_per_thread,
                  const std::function<void(std::size_t)>& work);

}  // namespace vorla::util
