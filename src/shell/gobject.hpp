#pragma once
// RAII for GLib objects and signal connections: every reference taken is dropped and every
// connected handler disconnected when its owner goes away.
#include <utility>

#include <glib-object.h>

namespace korvane::shell {

/// Owns one reference of a GObject.
template <class T>
class GPtr {
 public:
  GPtr() = default;
  /// Takes over a reference the caller owns (a "transfer full" return value).
  explicit GPtr(T* owned) : p_(owned) {}
  static GPtr ref(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GPtr(borrowed);
  }
  GPtr(const GPtr& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GPtr(GPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GPtr& operator=(GPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GPtr() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

/// One connected signal handler, disconnected on destruction (unless the object is gone).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {
    g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  SignalConnection(SignalConnection&& o) noexcept { *this = std::move(o); }
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      reset();
      instance_ = o.instance_;
      id_ = o.id_;
      if (instance_) {
        g_object_remove_weak_pointer(G_OBJECT(instance_), &o.instance_);
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
      }
      o.instance_ = nullptr;
      o.id_ = 0;
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { reset(); }

  void reset() {
    if (instance_) {
      g_signal_handler_disconnect(instance_, id_);
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

template <class F>
SignalConnection connect(gpointer instance, const char* signal, F callback, gpointer data) {
  return SignalConnection(instance, g_signal_connect(instance, signal, G_CALLBACK(callback), data));
}

}  // namespace korvane::shell
