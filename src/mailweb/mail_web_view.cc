/*
 * Shows a mail message's HTML in a WebKit view that makes no network loads, except remote images
 * once they are allowed. Two content filters compile asynchronously into a store; until ready()
 * holds, a load is only remembered, and the last one remembered runs when a compile completes.
 * Every navigation except the view's own load is refused, and link clicks reach the openLink hook,
 * either through an injected script or through the policy check. cid: parts come from the
 * inlinePart hook, and each finished load is measured for heightKnown. A cancellable, cancelled in
 * the destructor, keeps late callbacks away from the destroyed object.
 */
#include "mail_web_view.h"

namespace tamlo::mail {
namespace {

// Everything is blocked; the message's own inline parts and the page itself
// are not network loads.
constexpr const char* kBlockAll = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^cid:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^about:"}, "action": {"type": "ignore-previous-rules"}}
])";

// After "Show": remote images, and nothing else.
constexpr const char* kImagesOnly = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^cid:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^about:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^https?://", "resource-type": ["image"]}, "action": {"type": "ignore-previous-rules"}}
])";

// A click (or middle click) on a link becomes a message to the app before
// the engine starts a navigation: a navigation, even one refused, may open a
// connection to the link's host first.
constexpr const char* kLinkHandler = "tamloLink";
// Capture-phase listeners on the document run before the page's own handlers. closest finds the
// anchor from any element inside it. Every click or auxclick on a link is cancelled, but only a
// plain click or a middle click posts the address.
constexpr const char* kLinkScript = R"((function () {
  function take(e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href], area[href]') : null;
    if (!a) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.type === 'click' || e.button === 1) window.webkit.messageHandlers.tamloLink.postMessage(String(a.href));
  }
  document.addEventListener('click', take, true);
  document.addEventListener('auxclick', take, true);
})();)";

// Engine features that reach out to hosts a page names without a request
// of the page: hints in the markup and lookups ahead of a click.
constexpr const char* kSpeculativeFeatures[] = {"LinkPreconnect", "LinkDNSPrefetch", "LinkPrefetch",
                                                "LinkPreload", "LinkPreconnectEarlyHints"};

bool linkScheme(const std::string& uri) {
  std::string lower = uri.substr(0, 8);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
}

WebKitSettings* hardenedSettings() {
  WebKitSettings* s = webkit_settings_new();
  // Our calls (the height) need the engine; the message's scripts never run.
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_enable_javascript_markup(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
  webkit_settings_set_enable_webgl(s, FALSE);
  webkit_settings_set_enable_html5_local_storage(s, FALSE);
  webkit_settings_set_enable_html5_database(s, FALSE);
  webkit_settings_set_enable_page_cache(s, FALSE);
  webkit_settings_set_enable_media(s, FALSE);
  webkit_settings_set_enable_webaudio(s, FALSE);
  webkit_settings_set_enable_media_stream(s, FALSE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_top_navigation_to_data_urls(s, FALSE);
  // Images still pass the active content filter: data: and cid: images load under both rule sets,
  // remote ones only under the images-only rules.
  webkit_settings_set_auto_load_images(s, TRUE);
  // Features are matched by identifier; a listed name that the running WebKit does not offer is
  // simply never matched.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string id = webkit_feature_get_identifier(feature);
    for (const char* off : kSpeculativeFeatures)
      if (id == off) webkit_settings_set_feature_enabled(s, feature, FALSE);
  }
  webkit_feature_list_unref(features);
  return s;
}

}  // namespace

WebMailBodyView::WebMailBodyView(const std::filesystem::path& filterFolder, Hooks hooks)
    : hooks_(std::move(hooks)) {
  cancel_ = g_cancellable_new();
  // An ephemeral data manager keeps cookies, caches and storage in memory only.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // cid: URLs, which both rule sets let through, are served by onCidRequest.
  webkit_web_context_register_uri_scheme(context_, "cid", &WebMailBodyView::onCidRequest, this, nullptr);
  content_ = webkit_user_content_manager_new();
  // The detail after script-message-received:: and the registered name must both equal the name
  // the script posts to, window.webkit.messageHandlers.tamloLink.
  g_signal_connect(content_, (std::string("script-message-received::") + kLinkHandler).c_str(),
                   G_CALLBACK(&WebMailBodyView::onLinkMessage), this);
  webkit_user_content_manager_register_script_message_handler(content_, kLinkHandler);
  WebKitUserScript* links =
      webkit_user_script_new(kLinkScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, links);
  webkit_user_script_unref(links);
  WebKitSettings* settings = hardenedSettings();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, "settings", settings, nullptr));
  g_object_unref(settings);
  // Sinks the floating reference, so this object owns the view whatever container it is later put
  // in; the reference is released in the destructor.
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebMailBodyView::onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebMailBodyView::onLoadChanged), this);
  store_ = webkit_user_content_filter_store_new(filterFolder.c_str());
  // Both compiles run asynchronously; loads stay pending until ready() holds.
  compileFilter("tamlo-mail-block-all", kBlockAll, &blockAll_);
  compileFilter("tamlo-mail-images-only", kImagesOnly, &imagesOnly_);
}

WebMailBodyView::~WebMailBodyView() {
  // Cancelling first makes the pending compile and height callbacks leave this object alone; they
  // still run later and free their jobs.
  g_cancellable_cancel(cancel_);
  // Disconnecting before the unrefs stops signals from reaching a destroyed object while WebKit
  // tears down.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_web_view_stop_loading(view_);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
  if (blockAll_) webkit_user_content_filter_unref(blockAll_);
  if (imagesOnly_) webkit_user_content_filter_unref(imagesOnly_);
  g_object_unref(store_);
  g_object_unref(cancel_);
}

void WebMailBodyView::compileFilter(const char* id, const std::string& rules,
                                    WebKitUserContentFilter** slot) {
  // Holds its own reference to the cancellable, since the callback may run after the destructor
  // has released cancel_.
  struct Job {
    WebMailBodyView* self;
    WebKitUserContentFilter** slot;
    GCancellable* cancel;
  };
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      store_, id, source, cancel_,
      +[](GObject* store, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Job*>(data);
        GError* error = nullptr;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
        if (g_cancellable_is_cancelled(job->cancel)) {
          if (filter) webkit_user_content_filter_unref(filter);
        } else if (!filter) {
          if (job->self->hooks_.problem)
            job->self->hooks_.problem(std::string("content filter not compiled: ") +
                                      (error ? error->message : "?"));
        } else {
          *job->slot = filter;
          // When this compile makes the view ready, the last deferred message is loaded and then
          // forgotten.
          if (job->self->ready() && job->self->pending_) {
            job->self->load(*job->self->pending_);
            job->self->pending_.reset();
          }
        }
        g_clear_error(&error);
        g_object_unref(job->cancel);
        delete job;
      },
      new Job{this, slot, G_CANCELLABLE(g_object_ref(cancel_))});
  g_bytes_unref(source);
}

// Removing all filters first leaves exactly one active, so switching back to block-all also drops
// the image rule.
void WebMailBodyView::useFilter(WebKitUserContentFilter* filter) {
  webkit_user_content_manager_remove_all_filters(content_);
  webkit_user_content_manager_add_filter(content_, filter);
}

void WebMailBodyView::show(const std::string& html) {
  imagesAllowed_ = false;
  load(html);
}

// Loads the same HTML again under the images-only rules.
void WebMailBodyView::allowImages(const std::string& html) {
  imagesAllowed_ = true;
  load(html);
}

// pending_ keeps only the latest html, and imagesAllowed_ is read when the load finally runs, so
// the latest call to show or allowImages decides the mode.
void WebMailBodyView::load(const std::string& html) {
  // Nothing is drawn before the filters stand: without them every load would go out.
  if (!ready()) {
    pending_ = html;
    return;
  }
  useFilter(imagesAllowed_ ? imagesOnly_ : blockAll_);
  // The about:blank base URI is what onDecidePolicy recognises as this view's own load.
  webkit_web_view_load_html(view_, html.c_str(), "about:blank");
}

gboolean WebMailBodyView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebMailBodyView*>(data);
  // Responses follow navigations that this handler has already let through, so they are all
  // accepted.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  const auto kind = webkit_navigation_action_get_navigation_type(action);
  // Our own load of the message; everything else (links, forms, refreshes,
  // frames, new windows) stays where it is.
  const bool ourLoad = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri == "about:blank" &&
                       kind == WEBKIT_NAVIGATION_TYPE_OTHER &&
                       !webkit_navigation_action_is_user_gesture(action);
  // A redirect, even to about:blank, is refused.
  if (ourLoad && webkit_navigation_action_is_redirect(action) == FALSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  ++self->navigationsRefused_;
  webkit_policy_decision_ignore(decision);
  const bool clicked =
      kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && webkit_navigation_action_is_user_gesture(action);
  if (clicked && linkScheme(uri) && self->hooks_.openLink) self->hooks_.openLink(uri);
  return TRUE;
}

void WebMailBodyView::onLinkMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer data) {
  auto* self = static_cast<WebMailBodyView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string uri = text ? text : "";
  g_free(text);
  // A link taken by the script counts as a refused navigation too, since none was started.
  ++self->navigationsRefused_;
  if (linkScheme(uri) && self->hooks_.openLink) self->hooks_.openLink(uri);
}

void WebMailBodyView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebMailBodyView*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Counted and measured on every finished load, including the reload after allowImages.
  ++self->loadsFinished_;
  self->measureHeight();
}

void WebMailBodyView::measureHeight() {
  if (!hooks_.heightKnown) return;
  // Holds its own cancellable reference, which is checked before the hook is called, since the
  // callback may outlive this object.
  struct Job {
    WebMailBodyView* self;
    GCancellable* cancel;
  };
  webkit_web_view_evaluate_javascript(
      view_, "document.documentElement.scrollHeight", -1, nullptr, nullptr, cancel_,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Job*>(data);
        // Errors are not collected: a failed evaluation yields NULL and reports nothing.
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value && !g_cancellable_is_cancelled(job->cancel) && jsc_value_is_number(value))
          job->self->hooks_.heightKnown(jsc_value_to_int32(value));
        if (value) g_object_unref(value);
        g_object_unref(job->cancel);
        delete job;
      },
      new Job{this, G_CANCELLABLE(g_object_ref(cancel_))});
}

void WebMailBodyView::onCidRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebMailBodyView*>(data);
  // The request path is the part after cid:, for example "img1@mail" for cid:img1@mail.
  const std::string id =
      webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  std::optional<std::string> bytes = self->hooks_.inlinePart ? self->hooks_.inlinePart(id) : std::nullopt;
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such part");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are copied because the optional string is destroyed when this function returns; the
  // stream holds its own reference to the copy.
  GBytes* copy = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(copy);
  g_bytes_unref(copy);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()), nullptr);
  g_object_unref(stream);
}

}  // namespace tamlo::mail

// The one symbol the module exports (see mail/mail_body_view_gtk.h).
extern "C" __attribute__((visibility("default"))) tamlo::mail::MailBodyView* tamlo_mail_web_new_body_view(
    const char* filterFolder, const tamlo::mail::MailBodyView::Hooks* hooks) {
  // The hooks are copied into the view; hooks must not be NULL, and the new object belongs to the
  // caller.
  return new tamlo::mail::WebMailBodyView(filterFolder, *hooks);
}
