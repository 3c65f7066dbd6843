/*
 * Builds one window's WebKit view and serves the two ways its page reaches the host. Requests for
 * the application's own scheme are answered from setup_.appOrigin. Messages posted on the "nth"
 * script-message channel become PageRequest values, which the request queue hands to
 * setup_.onPageRequest; a settle callback later resolves or rejects the page's promise. The
 * constructor wires things in order: data manager and context, scheme handler, content manager
 * with host scripts and message handler, settings and policies, then the view and its navigation
 * filter. The destructor disconnects both handlers before releasing the view reference it sank.
 */
#include "platform/gtk/webkit_view.hpp"

#include <libsoup/soup.h>

#include <optional>

namespace nth::gtk {

namespace {

// Must agree with the "::nth" detail in the signal name connected in the constructor, which is
// written out there rather than built from this constant.
constexpr const char* messageChannel = "nth";

// Joins an XDG base directory and the identifier into one path, e.g. base "/data" with identifier
// "app" gives "/data/app".
std::string profileDirectory(const char* base, const std::string& identifier) {
    return takeString(g_build_filename(base, identifier.c_str(), nullptr));
}

std::string schemeOf(const std::string& origin) { return origin.substr(0, origin.find("://")); }

// Gives a value only when the property is a JS string; a missing property, a number or an object
// gives nullopt.
std::optional<std::string> stringProperty(JSCValue* object, const char* name) {
    GObjectRef<JSCValue> value = GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get()))
        return std::nullopt;
    return takeString(jsc_value_to_string(value.get()));
}

// Holds its own reference to the WebKit reply so it stays valid while the request waits in the
// queue. Copying is deleted so each handle unrefs exactly once; onPageMessage shares one handle
// among copies of settle through a shared_ptr.
struct ReplyHandle {
    explicit ReplyHandle(WebKitScriptMessageReply* reply)
        : reply(webkit_script_message_reply_ref(reply)) {}
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
    ~ReplyHandle() { webkit_script_message_reply_unref(reply); }
    WebKitScriptMessageReply* reply;
};

} // namespace

WebkitView::WebkitView(const AppConfig& config, const WindowSettings& settings,
                       const WebviewSetup& setup)
    : label_(settings.label), setup_(setup) {
    // The profile lives under the user's XDG directories, named after the identifier, so two
    // builds with different identifiers never share cookies or storage.
    auto* dataManager = webkit_website_data_manager_new(
        "base-data-directory",
        profileDirectory(g_get_user_data_dir(), config.identity.identifier).c_str(),
        "base-cache-directory",
        profileDirectory(g_get_user_cache_dir(), config.identity.identifier).c_str(), nullptr);
    // The context keeps the data manager it was built with, so the local reference is dropped
    // right after.
    context_ = GObjectRef<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(dataManager));
    g_object_unref(dataManager);

    // Only the scheme of appOrigin is registered; of each request, just the path reaches
    // setup_.appOrigin.
    webkit_web_context_register_uri_scheme(context_.get(), schemeOf(config.appOrigin).c_str(),
                                           &WebkitView::onSchemeRequest, this, nullptr);

    content_ = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const auto& source : setup_.hostScripts) {
        // Top frame only: frames embedded in the page (the streaming service's player) never see
        // the bridge or its key.
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_.get(), script);
        webkit_user_script_unref(script);
    }
    // The handler is registered in the default script world (nullptr); the detailed signal below
    // fires only for this channel name.
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                           messageChannel, nullptr);
    messages_ = connectSignal(content_.get(), "script-message-with-reply-received::nth",
                              &WebkitView::onPageMessage, this);

    WebKitSettings* webSettings = webkit_settings_new();
    webkit_settings_set_enable_javascript(webSettings, TRUE);
    webkit_settings_set_enable_developer_extras(webSettings, settings.developerTools);
    // Script cannot open new windows by itself.
    webkit_settings_set_javascript_can_open_windows_automatically(webSettings, FALSE);

    // The page unmutes the stream by itself once it plays; nobody clicks first.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    // The view takes its own references to the context, content manager, settings and policies
    // passed as construct properties, which is why settings and policies are unreffed below.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "user-content-manager", content_.get(), "settings",
                                         webSettings, "website-policies", policies, nullptr));
    // Sinking the floating widget makes view_ a strong reference of this object, released only in
    // the destructor.
    g_object_ref_sink(view_);
    g_object_unref(webSettings);
    g_object_unref(policies);

    policy_ = connectSignal(view_, "decide-policy", &WebkitView::onDecidePolicy, this);
}

// Disconnecting first means neither handler can run with this while the view is being released.
WebkitView::~WebkitView() {
    messages_.disconnect();
    policy_.disconnect();
    if (view_)
        g_object_unref(view_);
}

// WebKit gives null before anything has loaded; the empty string is returned then.
std::string WebkitView::currentUrl() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void WebkitView::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

// Asks setup_.appOrigin for the path, using "/" when WebKit gives none. With no asset, or no
// appOrigin handler at all, the request fails with G_IO_ERROR_NOT_FOUND. Otherwise it is answered
// with status 200, the asset's MIME type and the headers from assetHeaders.
void WebkitView::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebkitView*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<PageAsset> asset;
    if (self->setup_.appOrigin)
        asset = self->setup_.appOrigin(path ? path : "/");
    if (!asset) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }

    // The bytes move onto the heap so GBytes can point at them without copying; the free function
    // deletes the string when the last GBytes reference goes, which can be after this returns
    // while the stream is still read.
    auto* text = new std::string(std::move(asset->bytes));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text));
    GObjectRef<GInputStream> stream =
        GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectRef<WebKitURISchemeResponse> response = GObjectRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(bytes.get())));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), asset->mimeType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : assetHeaders(*asset))
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Returns TRUE for every message, malformed ones included, because the reply is always answered
// through settle, possibly later.
gboolean WebkitView::onPageMessage(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebkitView*>(data);
    auto handle = std::make_shared<ReplyHandle>(reply);
    auto settle = [handle](Result<std::string> result) {
        if (!result) {
            webkit_script_message_reply_return_error_message(handle->reply,
                                                             result.error().message.c_str());
            return;
        }
        // Values are built in a context of their own; WebKit serialises them into the page. An
        // empty JSON text means "nothing": the promise resolves with undefined.
        GObjectRef<JSCContext> context = GObjectRef<JSCContext>::adopt(jsc_context_new());
        GObjectRef<JSCValue> value = GObjectRef<JSCValue>::adopt(
            result->empty() ? jsc_value_new_undefined(context.get())
                            : jsc_value_new_from_json(context.get(), result->c_str()));
        webkit_script_message_reply_return_value(handle->reply, value.get());
    };

    if (!jsc_value_is_object(message)) {
        settle(Error{"malformed request: expected an object"});
        return TRUE;
    }
    PageRequest request;
    // A missing or non-string operation or key becomes an empty string; judging it is left to the
    // host.
    request.operation = stringProperty(message, "operation").value_or("");
    request.frameKey = stringProperty(message, "key").value_or("");
    GObjectRef<JSCValue> args =
        GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(message, "args"));
    // Args that are missing or not an object, such as a plain string, become "{}".
    if (args && jsc_value_is_object(args.get()))
        request.argumentsJson = takeString(jsc_value_to_json(args.get(), 0));
    else
        request.argumentsJson = "{}";
    // Window label and page URL come from the view itself, not from anything in the message.
    request.windowLabel = self->label_;
    request.pageUrl = self->currentUrl();

    // Not from inside WebKit's delivery of the message, which can fall in the middle of a frame.
    self->requests_.post([self, request = std::move(request), settle = std::move(settle)] {
        // Without an onPageRequest handler every request is rejected, e.g. operation "x" gets "x
        // not allowed".
        if (self->setup_.onPageRequest)
            self->setup_.onPageRequest(request, settle);
        else
            settle(Error{request.operation + " not allowed"});
    });
    return TRUE;
}

// Only navigation and new-window decisions are inspected; response decisions return FALSE and get
// WebKit's default handling. TRUE after ignore tells WebKit this decision is settled.
gboolean WebkitView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* target = webkit_navigation_action_get_request(action);
    const char* uri = target ? webkit_uri_request_get_uri(target) : nullptr;
    // A file dropped onto the window would otherwise replace the player with the file.
    if (uri && g_str_has_prefix(uri, "file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

} // namespace nth::gtk
