// Base of the objects shared between threads (loggers above all): the count starts at 1 for
// the creator, changes by atomic additions, and the decrement that reaches 0 deletes.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv {

class ref_counted {
public:
    ref_counted() = default;
    ref_counted(const ref_counted&) = delete;
    ref_counted& operator=(const ref_counted&) = delete;

    virtual void incref();
    virtual void decref();
    std::int32_t ref_count() const { return refs.load(std::memory_order_relaxed); }

protected:
    // Asserts "refs == 0": only decref may delete.
    virtual ~ref_counted();
    // For objects that are never deleted (the shared null logger): lets their destructor pass.
    void mark_static_released() { refs.store(0, std::memory_order_relaxed); }

private:
    std::atomic<std::int32_t> refs{1};
};

// Holds one reference; copying takes another. For owners in C++ code; the reference rules of
// the raw incref/decref calls are unchanged.
template <class T> class ref_ptr {
public:
    ref_ptr() = default;
    // Adopts a reference the caller already holds (a freshly made object has one).
    static ref_ptr adopt(T* p) {
        ref_ptr r;
        r.ptr = p;
        return r;
    }
    // Takes a new reference to p.
    static ref_ptr share(T* p) {
        if (p)
            p->incref();
        return adopt(p);
    }
    ref_ptr(const ref_ptr& o) : ptr(o.ptr) {
        if (ptr)
            ptr->incref();
    }
    ref_ptr(ref_ptr&& o) noexcept : ptr(o.ptr) { o.ptr = nullptr; }
    ref_ptr& operator=(ref_ptr o) noexcept {
        T* old = ptr;
        ptr = o.ptr;
        o.ptr = old;
        return *this;
    }
    ~ref_ptr() { reset(); }
    void reset() {
        if (ptr) {
            T* p = ptr;
            ptr = nullptr;
            p->decref();
        }
    }
    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    explicit operator bool() const { return ptr != nullptr; }
    T* release() {
        T* p = ptr;
        ptr = nullptr;
        return p;
    }

private:
    T* ptr = nullptr;
};

} // namespace qv
