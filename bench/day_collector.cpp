// A web process extension that only the memory benchmark's build loads: on
// the message "collect" it collects the script heap of the pages' web
// process in full, hands the free pages of WebKit's allocator and of the C
// library's back to the system, and answers "collected". The first two are
// what WebKit itself does when it is told to collect now; WebKitGTK offers
// no call for it. So the memory a day leaves behind can be told from
// garbage that no collection has met yet and from free memory an allocator
// keeps for later: neither takes back a block something still holds.
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

// Exported by JavaScriptCore for its own tests and tools, declared in no
// installed header: a full collection, done before it returns.
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef context);
namespace WTF {
void releaseFastMallocFreeMemory();
}

namespace {

constexpr const char* kCollect = "collect";
constexpr const char* kCollected = "collected";

// Every page of one web process shares its script heap: any page reaches it.
guint64 any_page = 0;
bool has_page = false;

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  if (has_page) return;
  any_page = webkit_web_page_get_id(page);
  has_page = true;
}

bool collect(WebKitWebExtension* extension) {
  WebKitWebPage* page = has_page ? webkit_web_extension_get_page(extension, any_page) : nullptr;
  if (!page) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context =
      webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!context) return false;
  JSSynchronousGarbageCollectForDebugging(context);
  WTF::releaseFastMallocFreeMemory();
  malloc_trim(0);
  return true;
}

gboolean on_message(WebKitWebExtension* extension, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kCollect) != 0) return FALSE;
  // A process with no page to reach its heap through stays silent, and the
  // benchmark, waiting for the answer, says so.
  if (collect(extension))
    webkit_web_extension_send_message_to_context(
        extension, webkit_user_message_new(kCollected, nullptr), nullptr, nullptr, nullptr);
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
}
