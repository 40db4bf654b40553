// Runs in WebKit's web processes. The shell sends the main page's channel frames as a message
// ("korvane-channel": the page's key, the delivery's number, the frames as bytes) to the main
// webview's page; this hands them to the bridge of that page's top frame as one ArrayBuffer, with
// no trip through the network process and no encoding. Other pages (the
// child webviews share the web context, so this loads in their processes too) never get such a
// message, and a frame that is not the top frame of the interface's own page is never served.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

constexpr const char* kMessage = "korvane-channel";
constexpr const char* kPagePrefix = "korvane-ui://localhost/";

void hand_to_page(WebKitFrame* frame, guint32 key, guint32 seq, GVariant* bytes) {
  JSCContext* js = webkit_frame_get_js_context(frame);
  JSCValue* receive = jsc_context_get_value(js, "__KORVANE_SHELL_RECEIVE__");
  if (jsc_value_is_object(receive)) {
    gsize size = 0;
    gconstpointer data = g_variant_get_fixed_array(bytes, &size, 1);
    // One copy, into memory of the page's own heap: JavaScriptCore refuses buffers over outside
    // memory in a web process (they would need its primitive gigacage off).
    JSCValue* view = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    if (size) std::memcpy(jsc_value_typed_array_get_data(view, &length), data, size);
    JSCValue* buffer = jsc_value_typed_array_get_buffer(view);
    g_object_unref(view);
    JSCValue* result = jsc_value_object_invoke_method(receive, "d", G_TYPE_UINT, key, G_TYPE_UINT, seq, JSC_TYPE_VALUE,
                                                      buffer, G_TYPE_NONE);
    if (JSCException* e = jsc_context_get_exception(js)) {
      g_warning("korvane channel delivery: %s", jsc_exception_get_message(e));
      jsc_context_clear_exception(js);
    }
    if (result) g_object_unref(result);
    g_object_unref(buffer);
  }
  g_object_unref(receive);
  g_object_unref(js);
}

gboolean message_cb(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  const char* uri = frame ? webkit_frame_get_uri(frame) : nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(uuay)")) && uri && g_str_has_prefix(uri, kPagePrefix)) {
    guint32 key = 0, seq = 0;
    GVariant* bytes = nullptr;
    g_variant_get(params, "(uu@ay)", &key, &seq, &bytes);
    hand_to_page(frame, key, seq, bytes);
    g_variant_unref(bytes);
  }
  return TRUE;
}

void page_created_cb(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(message_cb), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created_cb), nullptr);
}
