// Heap bytes in use and their peak, counted by the program's own malloc family (forwarding to
// the C library's), for the benchmarks whose goals are memory multiples: the resident size
// hides heap that was freed and used again. Include it in one source file of a program only.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace quarn::bench {

inline std::atomic<std::size_t> g_heapInUse{0};
inline std::atomic<std::size_t> g_heapPeak{0};

inline void* Counted(void* p)
{
  if (p) {
    const std::size_t now = g_heapInUse.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                            malloc_usable_size(p);
    std::size_t peak = g_heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  return p;
}

inline void Uncounted(void* p)
{
  if (p)
    g_heapInUse.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

inline std::size_t HeapInUse()
{
  return g_heapInUse.load(std::memory_order_relaxed);
}
// Restarts the peak from the bytes in use now, and returns them.
inline std::size_t StartHeapPeak()
{
  const std::size_t now = HeapInUse();
  g_heapPeak.store(now, std::memory_order_relaxed);
  return now;
}
inline std::size_t HeapPeak()
{
  return g_heapPeak.load(std::memory_order_relaxed);
}

}  // namespace quarn::bench

extern "C" {
void* malloc(std::size_t size)
{
  return quarn::bench::Counted(__libc_malloc(size));
}
void* calloc(std::size_t n, std::size_t size)
{
  return quarn::bench::Counted(__libc_calloc(n, size));
}
void* realloc(void* p, std::size_t size)
{
  quarn::bench::Uncounted(p);
  void* q = __libc_realloc(p, size);
  if (!q && p && size)
    quarn::bench::Counted(p);  // the old block stays
  return quarn::bench::Counted(q);
}
void free(void* p)
{
  quarn::bench::Uncounted(p);
  __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t size)
{
  return quarn::bench::Counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
  return quarn::bench::Counted(__libc_memalign(alignment, size));
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
  void* p = quarn::bench::Counted(__libc_memalign(alignment, size));
  if (!p)
    return 12;  // ENOMEM
  *out = p;
  return 0;
}
}
