#include "platform/platform.h"

// GLib's headers name struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace velmora::platform {

namespace {

constexpr char kSchema[] = "org.gnome.desktop.interface";
constexpr char kKey[] = "enable-animations";

// GNOME's animation switch, which GTK and most other desktops' settings follow too. GSettings
// reads it from the desktop's backend (dconf in a session) and tells its changes through the
// GLib main context, which Qt's event loop runs on Linux.
class GnomeMotionSetting final : public MotionSetting {
public:
    explicit GnomeMotionSetting(std::function<void()> changed)
        : m_changed(std::move(changed))
    {
        // Looked up first: g_settings_new() ends the process when the schema is not installed.
        GSettingsSchemaSource *source = g_settings_schema_source_get_default();
        GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
        if (!schema)
            return;
        if (hasBooleanKey(schema)) {
            m_settings = g_settings_new_full(schema, nullptr, nullptr);
            // GSettings tells a key's changes only once it has been read with a handler connected.
            const QByteArray signal = QByteArray("changed::") + kKey;
            m_handler = g_signal_connect(m_settings, signal.constData(), G_CALLBACK(&GnomeMotionSetting::onChanged), this);
            m_reduced = !g_settings_get_boolean(m_settings, kKey);
        }
        g_settings_schema_unref(schema);
    }

    ~GnomeMotionSetting() override
    {
        if (!m_settings)
            return;
        g_signal_handler_disconnect(m_settings, m_handler);
        g_object_unref(m_settings);
    }

    GnomeMotionSetting(const GnomeMotionSetting &) = delete;
    GnomeMotionSetting &operator=(const GnomeMotionSetting &) = delete;

    std::optional<bool> reducedMotion() const override { return m_reduced; }

private:
    static bool hasBooleanKey(GSettingsSchema *schema)
    {
        if (!g_settings_schema_has_key(schema, kKey))
            return false;
        GSettingsSchemaKey *key = g_settings_schema_get_key(schema, kKey);
        const bool boolean = g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_BOOLEAN);
        g_settings_schema_key_unref(key);
        return boolean;
    }

    static void onChanged(GSettings *settings, const gchar *, gpointer data)
    {
        auto *self = static_cast<GnomeMotionSetting *>(data);
        const bool reduced = !g_settings_get_boolean(settings, kKey);
        if (self->m_reduced == reduced)
            return;
        self->m_reduced = reduced;
        if (self->m_changed)
            self->m_changed();
    }

    std::function<void()> m_changed;
    GSettings *m_settings = nullptr;
    gulong m_handler = 0;
    std::optional<bool> m_reduced;
};

} // namespace

std::unique_ptr<MotionSetting> watchMotionSetting(std::function<void()> changed)
{
    return std::make_unique<GnomeMotionSetting>(std::move(changed));
}

} // namespace velmora::platform
