// The tray icon as a StatusNotifierItem: an object on the session bus that a panel (the
// StatusNotifierWatcher and its hosts) draws, with its menu exported through libdbusmenu.

#include "platform/gtk/gobject_handles.hpp"
#include "platform/gtk/tray_icons.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace nth::gtk {

namespace {

// Must match the interface name in itemXml, or the lookup used for registration finds nothing.
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* itemPath = "/StatusNotifierItem";
// The Menu property returns this path, so it must agree with the path the dbusmenu server is
// created on.
constexpr const char* menuPath = "/MenuBar";
// Used by the NameHasOwner check, the name watch and the register call alike.
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";

// Introspection for the item. Its read-only properties are computed afresh by property() on every
// Get, and its four methods go to onMethodCall.
constexpr const char* itemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, FreeWith<GDBusNodeInfo, g_dbus_node_info_unref>>;
using VariantPtr = std::unique_ptr<GVariant, FreeWith<GVariant, g_variant_unref>>;

// An id GDBus hands out for a name we own or watch, given back when the handle goes.
template <void (*Release)(guint)> class BusId {
  public:
    // Move-only owner of a GDBus name id, where zero means none.
    BusId() = default;
    explicit BusId(guint id) : id_(id) {}
    BusId(const BusId&) = delete;
    BusId& operator=(const BusId&) = delete;
    BusId(BusId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    // Releases any id already held before taking the other's.
    BusId& operator=(BusId&& other) noexcept {
        reset();
        id_ = std::exchange(other.id_, 0);
        return *this;
    }
    ~BusId() { reset(); }

    void reset() {
        // The id is zeroed before Release runs, so a second reset does nothing.
        if (id_)
            Release(std::exchange(id_, 0));
    }

  private:
    guint id_ = 0;
};

using NameOwnership = BusId<g_bus_unown_name>;
using NameWatch = BusId<g_bus_unwatch_name>;

// An object exported on a connection, unexported when the handle goes.
class ObjectExport {
  public:
    ObjectExport() = default;
    // Keeps its own reference to the connection, so unregistering still has a live connection if
    // the caller has dropped theirs.
    ObjectExport(GDBusConnection* bus, guint id)
        : bus_(GObjectRef<GDBusConnection>::retain(bus)), id_(id) {}
    ObjectExport(const ObjectExport&) = delete;
    ObjectExport& operator=(const ObjectExport&) = delete;
    // Unregisters any export already held before taking the other's.
    ObjectExport& operator=(ObjectExport&& other) noexcept {
        reset();
        bus_ = std::move(other.bus_);
        id_ = std::exchange(other.id_, 0);
        return *this;
    }
    ~ObjectExport() { reset(); }

    // Drops the connection reference even when no object is registered.
    void reset() {
        if (id_)
            g_dbus_connection_unregister_object(bus_.get(), std::exchange(id_, 0));
        bus_ = {};
    }

  private:
    GObjectRef<GDBusConnection> bus_;
    guint id_ = 0;
};

// The protocol's pixmaps are ARGB32 in network byte order, row by row.
std::vector<guint8> argbNetworkOrder(const IconPixels& rgba) {
    // Example: the pixel bytes R,G,B,A = 10,20,30,255 become 255,10,20,30. A trailing group of
    // fewer than four bytes stays zero.
    std::vector<guint8> argb(rgba.size());
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    return argb;
}

// Builds an array holding zero or one pixmap. The size is always defaultIconSize square, so the
// pixels are read as that many RGBA values.
GVariant* pixmaps(const IconPixels* icon) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (icon) {
        auto argb = argbNetworkOrder(*icon);
        // The bytes are copied into the variant, so argb may go at the end of the scope.
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        // The floating byte array is consumed by the builder through "@ay".
        g_variant_builder_add(&builder, "(ii@ay)", defaultIconSize, defaultIconSize, bytes);
    }
    return g_variant_builder_end(&builder);
}

// Menu labels take "_" as the mark of a mnemonic; a doubled one stands for itself.
std::string literalLabel(const std::string& text) {
    // Example: "Save_as" becomes "Save__as", which the menu shows as "Save_as" with no mnemonic.
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_')
            label += '_';
    }
    return label;
}

// Exports the item object and its menu, owns a per-item bus name and watches for the watcher. It
// registers with the watcher only while it both owns the name and sees a watcher, and not after
// remove().
class StatusNotifierItem final : public TrayIcon {
  public:
    static Result<std::unique_ptr<TrayIcon>>
    create(GDBusConnection* bus, const TrayDescription& description, unsigned number) {
        // Built on the heap before export so that `this`, handed to GDBus as user data, never
        // moves. If export fails, the item is destroyed here and its destructor runs remove().
        std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus, description, number));
        if (auto exported = item->exportOnBus(); !exported)
            return exported.error();
        return std::unique_ptr<TrayIcon>(std::move(item));
    }

    ~StatusNotifierItem() override { remove(); }

    // Idempotent through removed_. The watch goes first so nothing triggers a new registration,
    // and pending register calls are cancelled. The name is released before the object is
    // unexported, so panels drop the item while it still answers.
    void remove() override {
        if (removed_)
            return;
        removed_ = true;
        watcher_.reset();
        g_cancellable_cancel(cancellable_.get());
        // Panels drop the item as soon as its name leaves the bus; the objects go after it.
        name_.reset();
        object_.reset();
        // The entries keep their menu items and signal connections until the item itself is
        // destroyed.
        menu_ = {};
        // The process may end right after this: let the bus see all of it first.
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    }

  private:
    // Held through unique_ptr so its address, passed as signal data, stays fixed as entries_
    // grows.
    struct MenuEntry {
        StatusNotifierItem* owner = nullptr;
        std::string id;
        GObjectRef<DbusmenuMenuitem> item;
        SignalConnection activated; // declared after item: disconnected while the item lives
    };

    // The bus name is unique per process and per tray number: with pid 4242 and number 2 it ends
    // in "-4242-2". The number alone is the event id "2".
    StatusNotifierItem(GDBusConnection* bus, const TrayDescription& description, unsigned number)
        : description_(description), eventId_(std::to_string(number)),
          busName_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                   std::to_string(number)),
          bus_(GObjectRef<GDBusConnection>::retain(bus)),
          cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {}

    Result<void> exportOnBus() {
        GError* error = nullptr;
        // The parsed node is kept for as long as the item, because the registered interface info
        // points into it.
        node_.reset(g_dbus_node_info_new_for_xml(itemXml, &error));
        if (!node_)
            return Error{"cannot describe the status notifier item: " + takeMessage(error)};

        // Static, so it outlives every registration. set_property is null because all properties
        // are read-only.
        static const GDBusInterfaceVTable vtable{
            &StatusNotifierItem::onMethodCall, &StatusNotifierItem::onGetProperty, nullptr, {}};
        guint id = g_dbus_connection_register_object(
            bus_.get(), itemPath, g_dbus_node_info_lookup_interface(node_.get(), itemInterface),
            &vtable, this, nullptr, &error);
        if (!id)
            return Error{"cannot export the status notifier item: " + takeMessage(error)};
        // From here on, the export is undone by object_ when the item goes or is removed.
        object_ = ObjectExport(bus_.get(), id);

        exportMenu();

        // Registration waits for both the name and a watcher; whichever comes last sends it.
        name_ = NameOwnership(g_bus_own_name_on_connection(
            bus_.get(), busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            &StatusNotifierItem::onNameAcquired, &StatusNotifierItem::onNameLost, this, nullptr));
        // If the name is acquired before any watcher is seen, registration waits for
        // onWatcherAppeared, and the other way round.
        watcher_ = NameWatch(
            g_bus_watch_name_on_connection(bus_.get(), watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           &StatusNotifierItem::onWatcherAppeared,
                                           &StatusNotifierItem::onWatcherVanished, this, nullptr));
        return success();
    }

    void exportMenu() {
        // The server is created on menuPath, the path the Menu property reports.
        menu_ = GObjectRef<DbusmenuServer>::adopt(dbusmenu_server_new(menuPath));
        auto root = GObjectRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
        // Accelerators have no meaning in a panel's menu; none is exported.
        for (const auto& item : description_.menu) {
            auto entry = std::make_unique<MenuEntry>();
            entry->owner = this;
            entry->id = item.id;
            // Each entry takes its own reference to its menu item, so the item and its signal
            // connection stay valid for as long as the entry.
            entry->item = GObjectRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
            DbusmenuMenuitem* child = entry->item.get();
            dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL,
                                           literalLabel(item.text).c_str());
            dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED,
                                                item.enabled);
            // The entry itself is the data, which lets onItemActivated reach both the owner and
            // the item's id.
            entry->activated = connectSignal(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                             &StatusNotifierItem::onItemActivated, entry.get());
            dbusmenu_menuitem_child_append(root.get(), child);
            entries_.push_back(std::move(entry));
        }
        // The root is handed to the server; the local reference drops at the end of the scope.
        dbusmenu_server_set_root(menu_.get(), root.get());
    }

    // Called from both onNameAcquired and onWatcherAppeared, and only the second of the two passes
    // the check. A watcher that comes back triggers a fresh registration.
    void registerWithWatcher() {
        if (!nameOwned_ || !watcherPresent_ || removed_)
            return;
        // A refusal or a watcher that leaves meanwhile needs no answer: the next watcher to
        // appear gets the item again.
        g_dbus_connection_call(
            bus_.get(), watcherName, watcherPath, "org.kde.StatusNotifierWatcher",
            "RegisterStatusNotifierItem", g_variant_new("(s)", busName_.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(),
            [](GObject* source, GAsyncResult* result, gpointer) {
                // The callback finishes the call only to free the reply and any error.
                GError* error = nullptr;
                VariantPtr reply(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
                GErrorPtr ignored(error);
            },
            nullptr);
    }

    // Every click reaches the host as a Click with the button Up, carrying the panel's pointer
    // coordinates and this item's event id.
    void deliverClick(TrayIconEvent::Button button, gint x, gint y) {
        TrayIconEvent event;
        event.kind = TrayIconEvent::Kind::Click;
        event.id = eventId_;
        event.button = button;
        event.buttonState = TrayIconEvent::ButtonState::Up;
        event.position = {static_cast<double>(x), static_cast<double>(y)};
        // The panel tells where the pointer was, not where it drew the icon.
        deliverToHost(description_.onIconEvent, event);
    }

    // Returns a new floating variant for each known name. When GLib has no application name, the
    // tooltip stands in for Id and Title. Unknown names return nullptr, which onGetProperty turns
    // into an error.
    GVariant* property(std::string_view name) const {
        const char* appName = g_get_application_name();
        if (!appName)
            appName = description_.tooltip.c_str();
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id" || name == "Title")
            return g_variant_new_string(appName);
        if (name == "Status")
            return g_variant_new_string("Active");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconPixmap")
            return pixmaps(description_.icon);
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return pixmaps(nullptr);
        if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
            name == "AttentionMovieName" || name == "IconThemePath")
            return g_variant_new_string("");
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr),
                                 description_.tooltip.c_str(), "");
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (name == "Menu")
            return g_variant_new_object_path(menuPath);
        return nullptr;
    }

    // Takes ownership of the error and frees it; a null error gives "unknown error".
    static std::string takeMessage(GError* error) {
        GErrorPtr owned(error);
        return owned ? owned->message : "unknown error";
    }

    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        std::string_view name(method);
        gint x = 0;
        gint y = 0;
        // Activate is the panel's left click; the other two reach the host as the clicks they
        // stand for, and scrolling has no meaning here.
        if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
            // All three methods carry the pointer position as (ii).
            g_variant_get(parameters, "(ii)", &x, &y);
            self->deliverClick(name == "Activate"            ? TrayIconEvent::Button::Left
                               : name == "SecondaryActivate" ? TrayIconEvent::Button::Middle
                                                             : TrayIconEvent::Button::Right,
                               x, y);
        }
        // Every call gets an empty reply, Scroll and unknown methods included.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data) {
        GVariant* value = static_cast<StatusNotifierItem*>(data)->property(property);
        // GDBus expects either a value or a set error, never both or neither.
        if (!value)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s",
                        property);
        return value;
    }

    static void onItemActivated(DbusmenuMenuitem*, guint, gpointer data) {
        auto* entry = static_cast<MenuEntry*>(data);
        // The host receives the id from the menu description, not the dbusmenu item number.
        deliverToHost(entry->owner->description_.onMenuEvent, entry->id);
    }

    static void onNameAcquired(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        self->nameOwned_ = true;
        self->registerWithWatcher();
    }

    static void onNameLost(GDBusConnection*, const gchar*, gpointer data) {
        // Only the flag clears; registration runs again if the name is acquired later.
        static_cast<StatusNotifierItem*>(data)->nameOwned_ = false;
    }

    static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        self->watcherPresent_ = true;
        self->registerWithWatcher();
    }

    static void onWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
        // The panel is gone (or restarting): the item stays exported and waits for the next one.
        static_cast<StatusNotifierItem*>(data)->watcherPresent_ = false;
    }

    // A copy, so the menu entries and the callbacks do not depend on the caller's description.
    TrayDescription description_;
    std::string eventId_;
    std::string busName_;
    // Held so the connection outlives every call made through it here, including the final flush
    // in remove().
    GObjectRef<GDBusConnection> bus_;
    // Cancelled in remove() so pending register calls end early.
    GObjectRef<GCancellable> cancellable_;
    NodeInfoPtr node_;
    ObjectExport object_;
    GObjectRef<DbusmenuServer> menu_;
    std::vector<std::unique_ptr<MenuEntry>> entries_;
    NameOwnership name_;
    NameWatch watcher_;
    // These two gate registerWithWatcher; removed_ blocks registration for good once remove() has
    // run.
    bool nameOwned_ = false;
    bool watcherPresent_ = false;
    bool removed_ = false;
};

} // namespace

// Asks the bus daemon whether anyone owns the watcher name, waiting at most 5000 ms. Any error or
// missing reply counts as no watcher.
bool statusNotifierWatcherPresent(GDBusConnection* bus) {
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", watcherName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
    GErrorPtr ignored(error);
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

Result<std::unique_ptr<TrayIcon>>
makeStatusNotifierItem(GDBusConnection* bus, const TrayDescription& description, unsigned number) {
    // The item's errors reach the caller unchanged as the message of the result.
    return StatusNotifierItem::create(bus, description, number);
}

} // namespace nth::gtk
