#include "core/link_opener.hpp"
#include "platform/gtk/gobject_handles.hpp"

#include <gio/gio.h>

namespace nth {

Result<void> openWithDefaultHandler(const std::string& url) {
    GError* raw = nullptr;
    // GIO looks the scheme's handler up in the desktop's MIME associations and starts it with the
    // URL as one argument: no shell ever sees the text.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
        gtk::GErrorPtr error(raw);
        return Error{error ? error->message : "the URL could not be opened"};
    }
    return success();
}

} // namespace nth
