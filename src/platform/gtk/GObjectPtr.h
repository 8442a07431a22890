#pragma once
#include <memory>

// Declared, not included, so that headers holding GObjects stay free of GLib.
extern "C" void g_object_unref(void* object);

namespace kv::gtk {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};

// One reference of a GObject (a sunk widget included) held by the C++ object that owns it:
// released with it, on the thread that releases the owner.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace kv::gtk
