/*
 * Owning wrappers that tie GLib and GObject lifetimes to C++ scope. GObjectRef holds one counted
 * reference: copies add one, moves hand it over, assignment swaps with a by-value parameter, and
 * destruction drops it. The unique_ptr aliases pair each GLib type with its free function through
 * FreeWith, which skips null. SignalConnection holds a handler id and disconnects it when it goes;
 * it takes no reference on the instance it was connected to.
 */
#pragma once

// Small owning handles for GLib and GObject resources. Each call site says whether it takes over
// a reference it was given (adopt) or adds one of its own (retain).

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace nth::gtk {

template <class T> class GObjectRef {
  public:
    GObjectRef() = default;
    // Takes over a reference the caller already holds, such as a new object from
    // g_cancellable_new, without adding one.
    static GObjectRef adopt(T* object) { return GObjectRef(object); }
    static GObjectRef retain(T* object) {
        if (object)
            g_object_ref(object);
        return GObjectRef(object);
    }
    GObjectRef(const GObjectRef& other) : object_(other.object_) {
        if (object_)
            g_object_ref(object_);
    }
    GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    // The parameter is a copy (one more reference) or a moved-from handle. The swap hands the old
    // pointer to it, and its destructor drops that reference, so self-assignment is also sound.
    GObjectRef& operator=(GObjectRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectRef() {
        if (object_)
            g_object_unref(object_);
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    explicit GObjectRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

template <class T, void (*Free)(T*)> struct FreeWith {
    void operator()(T* p) const {
        if (p)
            Free(p);
    }
};

inline void freeChars(char* p) { g_free(p); }

using GCharsPtr = std::unique_ptr<char, FreeWith<char, freeChars>>;
using GErrorPtr = std::unique_ptr<GError, FreeWith<GError, g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<GBytes, g_bytes_unref>>;

// Takes ownership of g_malloc'd chars and frees them after copying; null yields an empty string.
inline std::string takeString(char* chars) {
    GCharsPtr owned(chars);
    return owned ? std::string(owned.get()) : std::string();
}

// One signal connection, disconnected when the handle goes (before the object it belongs to).
class SignalConnection {
  public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {}
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept
        : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        disconnect();
        instance_ = std::exchange(other.instance_, nullptr);
        id_ = std::exchange(other.id_, 0);
        return *this;
    }
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        // Checking the id first means a handler that is no longer connected is skipped rather than
        // disconnected a second time.
        if (instance_ && id_ && g_signal_handler_is_connected(instance_, id_))
            g_signal_handler_disconnect(instance_, id_);
        instance_ = nullptr;
        id_ = 0;
    }

  private:
    gpointer instance_ = nullptr;
    gulong id_ = 0;
};

template <class Callback>
SignalConnection connectSignal(gpointer instance, const char* signal, Callback callback,
                               gpointer data) {
    // The handle keeps only the raw instance pointer, with no reference, so it must be
    // disconnected or dropped while the instance still lives.
    return {instance, g_signal_connect(instance, signal, G_CALLBACK(callback), data)};
}

} // namespace nth::gtk
