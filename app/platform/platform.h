#pragma once

#include "core/apprecord.h"
#include "core/enums.h"
#include "core/securestore.h"
#include "core/services.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The calls Velmora makes to the operating system. Each OS has one implementation
// (platform/linux, platform/windows), chosen by the build.
namespace velmora::platform {

// Where the one running Velmora of this user (the window or `velmora-cli connect`) is recorded:
// the lock file it holds and the name of the local server it answers a second launch at.
// Linux: velmora.lock and velmora.socket in the runtime folder ($XDG_RUNTIME_DIR), else, when
// there is none, in the working folder; Windows: velmora.lock in the working folder and a
// named pipe whose name is derived from that folder (one per user).
struct InstancePlace {
    QString lockFile;
    QString serverName;
};
InstancePlace instancePlace();

// The folder of the preferences file: the roaming application data on Windows,
// $XDG_CONFIG_HOME/Velmora/Velmora on Linux.
QString preferencesFolder();

// What this computer's platform is called on the account's device list ("linux",
// "windows"), and its network host name (empty when it cannot be read).
QString deviceKind();
QString hostName();
// The operating system's name and version as it calls itself ("Debian GNU/Linux 12 (bookworm)",
// "Windows 10 Version 22H2"); empty when it cannot be read.
QString osVersion();

// Opens addresses in the user's default programs (browser, mail program) and tells whether
// one was started: false when the desktop has no way to open them.
std::unique_ptr<UrlLauncher> createUrlLauncher();

// Shows desktop notifications: on Linux through the session's org.freedesktop.Notifications
// service (asked without waiting; a desktop without one shows nothing). Windows shows them
// through the tray icon, which the window owns: there this gives none.
std::unique_ptr<Notifier> createNotifier();

// Starting Velmora when the user logs in: `command` (the window's executable and its
// arguments) registered, or the registration removed. Linux: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/velmora.desktop; Windows: the value "Velmora" under the current
// user's Run key. On failure returns false with the reason.
bool setStartAtLogin(bool enabled, const QStringList &command, QString *error);
// The window's executable: `velmora` beside this program (velmora-cli's sibling).
QString windowExecutable();

// The secure store of the current user: DPAPI on Windows, the Secret Service on Linux.
std::unique_ptr<SecureStore> createSecureStore();

// The desktop's wish that applications reduce motion, read at once and followed while
// Velmora runs. Linux: GNOME's org.gnome.desktop.interface enable-animations, through GSettings
// (the desktop's own settings backend, which tells changes as they happen); none when that
// schema is not installed. Windows: "Animate controls and elements inside windows", read again
// at each WM_SETTINGCHANGE the application's windows receive.
class MotionSetting {
public:
    virtual ~MotionSetting() = default;
    // Whether the desktop asks for reduced motion now; none when it cannot tell.
    virtual std::optional<bool> reducedMotion() const = 0;
};
// `changed` runs on this thread, from its event loop, after each change of the answer.
// Create it on the GUI thread.
std::unique_ptr<MotionSetting> watchMotionSetting(std::function<void()> changed);

// The network under the tunnel: `changed` runs (on this thread, from its event loop) when the
// default route or an address changed, or the machine woke from sleep; a burst of changes
// runs it once. Linux: rtnetlink (routes and addresses) and logind's PrepareForSleep(false)
// on the system bus where there is one. Windows: the IP helper's route and address
// notifications, and the power broadcast of resume. Destroying the watch stops it.
class NetworkWatch {
public:
    virtual ~NetworkWatch() = default;
};
std::unique_ptr<NetworkWatch> watchNetwork(std::function<void()> changed);

// Whether a graphics processor renders for us. Without one, OpenGL is emulated on the CPU
// and costs more than Qt Quick's own software renderer, which redraws only what changed.
bool hasGraphicsHardware();

// The folder sing-box runs in (its configuration, rule sets, process id): LOCALAPPDATA\Velmora
// on Windows, $XDG_STATE_HOME/Velmora (~/.local/state/Velmora) on Linux.
QString workingFolder();

// The sing-box program: ZENTREL_SINGBOX when set, else beside the executable (on Linux, in
// the installed layout, the library folder lib/velmora).
QString singBoxExecutable();

// How the tunnel attaches at this connect: the local proxy when VELMORA_FORCE_PROXY is "1",
// else TUN when this process may create one (Windows: administrator; Linux: root, or
// `singBox` carrying the CAP_NET_ADMIN capability), else the local proxy.
DesktopNet chooseDesktopNet(const QString &singBox);

// Whether sing-box can point the desktop's proxy at its local proxy here (Linux: not as
// root, which has no desktop session and which sing-box refuses).
bool canSetSystemProxy();

// Turns the desktop's system proxy off again. Failures are ignored.
QCoro::Task<> resetSystemProxy();

// Whether the desktop's system proxy is switched on and points at `host`:`port` alone, as
// sing-box leaves it while its local proxy runs (Linux: GNOME's settings in manual mode, the
// HTTP proxy there and no other proxy anywhere else; Windows: the current user's ProxyEnable
// on and every ProxyServer entry there). False when it cannot tell.
QCoro::Task<bool> systemProxyPointsAt(QString host, int port);

// Writes `bytes` to `path` readable by the current user only, through a temporary file
// renamed over the old one. On failure returns false with the reason.
bool writePrivateFile(const QString &path, const QByteArray &bytes, QString *error);

// Whether process `pid` is alive and its command line holds `marker`.
bool isProcessRunningWith(qint64 pid, const QString &marker);
// The live processes other than this one whose command line holds every one of `arguments`,
// each as a whole argument (Linux: read from /proc). Windows gives no other process's command
// line cheaply: there it is every process of the sing-box program (singBoxExecutable()).
QList<qint64> processesRunningWith(const QStringList &arguments);
void terminateProcess(qint64 pid);
void killProcess(qint64 pid);
// Calls `ended` once, from this thread's event loop, when process `pid` ends; any process of
// this user, not only a child. Linux: a process file descriptor (pidfd), which keeps naming
// that process even when its number is reused; Windows: the process handle. Null when it
// cannot be watched (gone already, no right to, no pidfd in this kernel): then poll
// isProcessRunningWith. Destroying the object ends the watch.
std::unique_ptr<QObject> watchProcessEnd(qint64 pid, std::function<void()> ended);

// The installed applications the user can pick for split tunnelling, system ones only when
// `includeSystem`, in the order to list them. Linux: the desktop's application entries (XDG
// .desktop files), read on a worker thread; Windows: none, at once.
QCoro::Task<QList<AppRecord>> appList(bool includeSystem);

// What the tunnel can match of each of split tunnelling's stored identifiers, one entry per
// identifier in the order given (an unresolved one has neither paths nor names). Linux: the
// desktop entry of that id, found as appList finds it (an earlier data folder's file decides;
// a Hidden one is deleted), its Exec= program looked up in PATH; wrappers (a `#!` script,
// `sh -c`, `flatpak run`, snap's launcher) give the name of the program they run instead,
// and `env` the program it runs. Windows: an identifier that is the absolute path of an
// existing program is that path; others resolve to nothing. Reads only the directory
// listings and the entries asked for: quick enough to call at a connect.
QList<AppExecutables> appExecutables(const QStringList &ids);

// What the network said about a datagram sent on a connected UDP socket.
enum class DatagramError {
    PortUnreachable, // nothing listens on that port (ICMP port unreachable)
    Unreachable,     // no route, host or network unreachable, or administratively prohibited
};
// Asks the system to keep the ICMP errors that come back for the connected UDP socket
// `descriptor` with their kind, for takeDatagramError. Linux: IP_RECVERR and IPV6_RECVERR.
// Windows: nothing (false); there a refusal is seen only as a read that finds no datagram.
bool keepDatagramErrors(qintptr descriptor);
// The oldest error kept for `descriptor`, taken off its queue; none when there is none (or
// only errors of the sender's own making, such as a datagram too large).
std::optional<DatagramError> takeDatagramError(qintptr descriptor);

// A command-line program's standard streams. Windows: standard output and standard error
// write bytes as given (no "\r" added before "\n"), so what velmora-cli prints is the same on
// every system. Linux: nothing to do.
void useBinaryStandardStreams();

// Whether standard input is a terminal (a person typing) rather than a file or a pipe.
bool standardInputIsTerminal();

// Calls `stop` on the main thread, once the event loop runs, each time the user or the system
// asks this command-line program to stop. Linux: SIGINT, SIGTERM, SIGHUP. Windows: Ctrl+C,
// Ctrl+Break, the console window closed, the user signing out, the system shutting down
// (for the last three Windows ends the process soon after: `stop` should be quick). Once per
// process; returns false when it cannot be set up.
bool onStopRequest(std::function<void()> stop);

} // namespace velmora::platform
