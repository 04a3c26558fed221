/*
 * Keeps the text of the help sheets in one fixed table and looks entries up by key. The table is
 * built on first use and never changes afterwards, so the lookup can hand out a pointer straight
 * into it instead of a copy. The tooltip text goes through that same lookup, which keeps a
 * button's hint in step with the heading of its sheet. No setup call is needed before any of these
 * functions, and none of them changes what a later call returns.
 */
#include "core/helptopics.h"

namespace velmora {

// Returns a reference to the one shared list, so calls after the first cost almost nothing.
// References and pointers to its entries stay valid until the program's static objects are
// destroyed at exit.
const QList<HelpTopic> &helpTopics()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together. Each entry is filled by position: key, title, paragraphs, example. Key and title
    // are both strings, so swapping them still compiles but breaks the lookup. A trailing {}
    // leaves the example empty. The paragraphs describe behaviour implemented elsewhere, such as
    // the limit of 2 devices, so a change there needs a matching edit here.
    static const QList<HelpTopic> topics = {
        {QStringLiteral("proxy_mode"),
         QStringLiteral("Proxy Mode"),
         {QStringLiteral("Smart Routing: Chinese apps like WeChat and Alipay connect directly for full speed, while "
                         "everything else goes through Velmora."),
          QStringLiteral("Secure Mode: every app and website goes through Velmora, encrypted. Best for privacy; "
                         "Chinese apps may feel a little slower."),
          QStringLiteral("Not sure? Keep Smart Routing on. Most foreigners living in China use it every day.")},
         QStringLiteral("Smart: taobao.com goes direct · google.com goes through the VPN")},
        {QStringLiteral("cloud_rules"),
         QStringLiteral("Cloud Rules"),
         {QStringLiteral("Choose how a specific site or app connects. Proxy sends it through Velmora, Direct skips "
                         "the VPN, and Block stops it completely."),
          QStringLiteral("A rule can match a domain suffix (example.com also covers mail.example.com), an exact "
                         "domain, a keyword in the name, an IP/CIDR range, or an Android app."),
          QStringLiteral("Your rules win over Smart Routing and sync to your account, so they follow you to your "
                         "other device.")},
         QStringLiteral("google.com → Proxy · weixin.qq.com → Direct")},
        {QStringLiteral("ipv6"),
         QStringLiteral("Allow IPv6"),
         {QStringLiteral("Most networks in China work best with IPv4 only, so this is off by default. All IPv6 "
                         "traffic is then blocked inside the tunnel, so nothing leaks around the VPN."),
          QStringLiteral("Turn it on only if a site or game needs IPv6. Velmora will then carry IPv6 too, "
                         "preferring IPv4 when both work.")},
         {}},
        {QStringLiteral("switch_protocols"),
         QStringLiteral("Switch Protocols Automatically"),
         {QStringLiteral("While you are connected, Velmora checks every few seconds that traffic really passes "
                         "through the tunnel. When it stops, Velmora reconnects by itself."),
          QStringLiteral("With this on and the protocol set to Auto, Velmora also moves to another protocol of the "
                         "same location that still works, for example Trojan when UDP is blocked. It never leaves "
                         "a protocol that works, and goes back to Hysteria2 at your next connect."),
          QStringLiteral("Turn it off to keep your protocol: Velmora then only reconnects over the same one, and "
                         "tells you which other protocol works.")},
         QStringLiteral("Hysteria2 blocked → reconnected over Trojan")},
        {QStringLiteral("split"),
         QStringLiteral("Split Tunneling"),
         {QStringLiteral("Pick which apps use the VPN."),
          QStringLiteral("\"Selected apps bypass VPN\": everything uses Velmora except the apps you tick, which is "
                         "handy for banking or delivery apps."),
          QStringLiteral("\"Only selected apps use VPN\": only the apps you tick go through Velmora; everything "
                         "else connects normally.")},
         QStringLiteral("Bypass: Alipay, Meituan, your bank app")},
        {QStringLiteral("devices"),
         QStringLiteral("Device Management"),
         {QStringLiteral("Your account can be signed in on 2 devices at a time."),
          QStringLiteral("When you sign in on a new device, the oldest unlocked device is signed out "
                         "automatically. Lock a device to keep it signed in."),
          QStringLiteral("Remove a device to sign it out right away. Its VPN connection stops within about a "
                         "minute.")},
         {}},
        {QStringLiteral("protocol"),
         QStringLiteral("Protocols"),
         {QStringLiteral("Auto uses Hysteria2 first — the protocol that holds up best on China Unicom and similar "
                         "networks. Leave it on unless something's wrong."),
          QStringLiteral("Hysteria2 is UDP-based and usually the only one that works when VLESS or Trojan show "
                         "Connection reset."),
          QStringLiteral("VLESS-Reality and Trojan are still available if you pick them manually. Use them when "
                         "UDP is blocked on your network.")},
         {}},
        {QStringLiteral("start_at_login"),
         QStringLiteral("Start at Login"),
         {QStringLiteral("Velmora starts quietly in the tray when you log in to this computer, so it is ready "
                         "before you need it."),
          QStringLiteral("Turn on \"Connect when Velmora starts\" as well to be protected from the first minute.")},
         {}},
        {QStringLiteral("connect_on_start"),
         QStringLiteral("Connect When Velmora Starts"),
         {QStringLiteral("Velmora connects right after it starts, with your chosen location, protocol and mode."),
          QStringLiteral("A notification tells you whether it worked, so you know without opening the window.")},
         {}},
        {QStringLiteral("keep_in_tray"),
         QStringLiteral("Keep Running in the Tray"),
         {QStringLiteral("Closing the window leaves Velmora in the tray, and the VPN stays on. Click the tray icon "
                         "to open the window again."),
          QStringLiteral("To stop Velmora completely, choose Quit in the tray's menu: it disconnects first.")},
         {}},
        {QStringLiteral("notifications"),
         QStringLiteral("Notifications"),
         {QStringLiteral("Velmora tells you when the VPN stops on its own, when connecting at start worked or "
                         "failed, and when your network blocks the protocol in use."),
          QStringLiteral("You get none while the Velmora window is in front of you.")},
         {}},
    };
    return topics;
}

// Compares the key with each entry in list order, exactly and with case: "ipv6" finds its topic,
// "IPv6" does not. If two entries shared a key, the earlier one would win. A linear scan is enough
// for a table this small.
const HelpTopic *findHelpTopic(QStringView key)
{
    // The loop variable has to be a reference: its address is returned, and the address of a
    // per-iteration copy would dangle as soon as the function returned.
    for (const HelpTopic &topic : helpTopics())
        if (topic.key == key)
            return &topic;
    // An empty key also ends here, since no entry has one. Callers must test the result before
    // using it, as helpTooltip does.
    return nullptr;
}

QString helpTooltip(QStringView key)
{
    // The pointer is borrowed from the static table, so there is nothing to free.
    const HelpTopic *topic = findHelpTopic(key);
    // For example, "split" gives "Help: Split Tunneling", while "abc", which has no entry, gives
    // "Help: abc". A mistyped key therefore shows up in the tooltip instead of crashing.
    // toString() copies the viewed characters, so the result does not depend on the caller's
    // buffer.
    return QStringLiteral("Help: ") + (topic ? topic->title : key.toString());
}

} // namespace velmora
