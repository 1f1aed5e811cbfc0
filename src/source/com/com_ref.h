// com_ref - one counted COM reference, released when the holder goes. (mingw's ComPtr::Attach adds a
// reference where MSVC's does not; this holder has no such surprise: put() and adopt() take over a
// reference, copy() adds one.)
//
// Threads: a ComRef belongs to whoever holds it. Owns: one reference to the object, or none.
#pragma once

#include <unknwn.h>

#include <utility>

namespace lumora::com {

template <typename T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    // Takes over a reference the caller owns.
    static ComRef adopt(T* object) {
        ComRef ref;
        ref.object_ = object;
        return ref;
    }
    // Adds a reference of its own.
    static ComRef copy(T* object) {
        if (object != nullptr) object->AddRef();
        return adopt(object);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For out-parameters: drops the held reference and hands out the slot.
    T** put() {
        reset();
        return &object_;
    }
    void reset() {
        if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
    }
    // Gives the reference to the caller.
    T* detach() { return std::exchange(object_, nullptr); }

private:
    T* object_ = nullptr;
};

}  // namespace lumora::com
