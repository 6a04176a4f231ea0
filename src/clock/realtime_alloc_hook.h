#pragma once

// Replaces the global allocation functions so that an allocation or a release on an audio
// thread aborts. Include it in exactly one source file of an executable (the test main). Left
// out under ThreadSanitizer, whose runtime brings its own.

#include "clock/thread_checks.h"

#if MORLAVEN_THREAD_CHECKS && !defined(__SANITIZE_THREAD__)
#include <cstdlib>
#include <new>

namespace platform::threads::detail {

inline void* allocate(std::size_t size) {
    assertNotRealtime("allocation");
    for (;;) {
        if (void* p = std::malloc(size == 0 ? 1 : size)) {
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

inline void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    assertNotRealtime("allocation");
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + align - 1) / align * align;
    for (;;) {
        if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded)) {
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

inline void release(void* p) noexcept {
    if (p != nullptr) {
        assertNotRealtime("release of memory");
        std::free(p);
    }
}

} // namespace platform::threads::detail

// The nothrow forms of the standard library call these.
void* operator new(std::size_t size) { return platform::threads::detail::allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return platform::threads::detail::allocateAligned(size, alignment);
}
void operator delete(void* p) noexcept { platform::threads::detail::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { platform::threads::detail::release(p); }
void operator delete(void* p, std::size_t) noexcept { platform::threads::detail::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { platform::threads::detail::release(p); }
void* operator new[](std::size_t size) { return platform::threads::detail::allocate(size); }
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return platform::threads::detail::allocateAligned(size, alignment);
}
void operator delete[](void* p) noexcept { platform::threads::detail::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { platform::threads::detail::release(p); }
void operator delete[](void* p, std::size_t) noexcept { platform::threads::detail::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { platform::threads::detail::release(p); }

#endif
