#pragma once

// RAII owners of the GLib, GObject and WebKit handles the GTK shell uses.

#include "base/deleter.h"

#include <glib-object.h>
#include <glib.h>
#include <memory>
#include <webkit2/webkit2.h>

namespace zr::shell {

// Owns one reference of a GObject.
template <typename T> using GObjectPtr = Owned<T, g_object_unref>;

using GCharPtr = Owned<gchar, g_free>;

using GErrorPtr = Owned<GError, g_error_free>;

using ScriptMessageReplyPtr = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

using GBytesPtr = Owned<GBytes, g_bytes_unref>;

} // namespace zr::shell
