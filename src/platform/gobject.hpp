/*
 * Owning pointers that give GLib memory back with the function its kind needs: g_object_unref for
 * objects, g_free for plain strings, g_error_free for errors.
 */
#pragma once

#include <glib-object.h>
#include <memory>

namespace plenx::platform {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};

// Owns one reference to a GObject.
template <typename T> using GPtr = std::unique_ptr<T, GObjectUnref>;

// g_free accepts null, so this deleter needs no check.
struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const {
        if (e != nullptr) {
            g_error_free(e);
        }
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

} // namespace plenx::platform
