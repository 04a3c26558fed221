/*
 * Answers questions about the system with plain Win32 calls: administrator rights, proxy settings,
 * animation, data folders and running processes. Two jobs go through system tools started by
 * runHidden, which blocks the calling thread until the tool ends or its time is up; the rest call
 * Windows directly. No state is kept between calls, and failures come back as an empty, false or
 * missing result rather than an exception.
 */
#include "platform/windows/win32/system.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <iterator>

namespace velmora::win32 {

namespace {

constexpr DWORD kToolTimeoutMs = 15'000;

// The full path of a program in the system folder, so that no program of the same name in
// the application's or the current folder runs instead.
std::wstring systemTool(const wchar_t *name)
{
    wchar_t folder[MAX_PATH];
    // On success this is the length without the terminator; when the buffer is too small it is the
    // size needed, hence the check against MAX_PATH.
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(folder, length) + L'\\' + name;
}

// Runs a system tool without a console window and returns its exit code; none when it could
// not start or did not finish in time. `arguments` is always a fixed string of ours.
std::optional<DWORD> runHidden(const wchar_t *tool, const wchar_t *arguments)
{
    const std::wstring path = systemTool(tool);
    if (path.empty())
        return std::nullopt;
    // The quoted path comes first because a program expects its own name as the first argument. It
    // is a local string because CreateProcessW may write into the command line it is given.
    std::wstring commandLine = L'"' + path + L"\" " + arguments;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process))
        return std::nullopt;
    CloseHandle(process.hThread);

    std::optional<DWORD> result;
    DWORD exitCode = 0;
    // A tool that overruns the limit is ended, and the result stays empty, so its exit code 1 is
    // never taken for an answer.
    if (WaitForSingleObject(process.hProcess, kToolTimeoutMs) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    else if (GetExitCodeProcess(process.hProcess, &exitCode))
        result = exitCode;
    CloseHandle(process.hProcess);
    return result;
}

std::wstring knownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
        folder = path;
    CoTaskMemFree(path); // owed even when the call fails
    return folder;
}

} // namespace

// An empty result differs from 0, so a tool that could not start or timed out counts as not
// elevated.
bool isElevatedAdmin() { return runHidden(L"net.exe", L"session") == DWORD{0}; }

void resetSystemProxy()
{
    // Only the switch is cleared; the ProxyServer value stays. /f overwrites without asking, as
    // nobody could answer a prompt in a hidden console.
    runHidden(L"reg.exe", L"add \"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\" "
                          L"/v ProxyEnable /t REG_DWORD /d 0 /f");
}

bool systemProxyPointsAt(const std::wstring &hostPort)
{
    const wchar_t *key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    DWORD enabled = 0;
    DWORD size = sizeof enabled;
    if (RegGetValueW(HKEY_CURRENT_USER, key, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled, &size) != ERROR_SUCCESS ||
        enabled == 0)
        return false;
    // The first call only asks for the size, in bytes with the terminator; the second fills the
    // buffer. A value that has outgrown the buffer in between fails the second call and gives
    // false.
    size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, L"ProxyServer", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size < sizeof(wchar_t))
        return false;
    std::wstring server(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key, L"ProxyServer", RRF_RT_REG_SZ, nullptr, server.data(), &size) != ERROR_SUCCESS)
        return false;
    // Cuts the string at its first null, since the size counted the terminator and the comparison
    // below is exact.
    server.resize(wcsnlen(server.c_str(), server.size()));

    // "host:port", "http://host:port" or "http=host:port;https=host:port;socks=host:port".
    bool named = false;
    for (std::size_t start = 0; start <= server.size();) {
        std::size_t end = server.find(L';', start);
        if (end == std::wstring::npos)
            end = server.size();
        std::wstring entry = server.substr(start, end - start);
        if (const std::size_t equals = entry.find(L'='); equals != std::wstring::npos)
            entry.erase(0, equals + 1);
        if (const std::size_t scheme = entry.find(L"://"); scheme != std::wstring::npos)
            entry.erase(0, scheme + 3);
        while (!entry.empty() && (entry.back() == L' ' || entry.back() == L'/'))
            entry.pop_back();
        while (!entry.empty() && entry.front() == L' ')
            entry.erase(0, 1);
        // Moved on before the empty check, because continue would otherwise repeat the same entry
        // forever.
        start = end + 1;
        if (entry.empty())
            continue;
        if (entry != hostPort)
            return false; // another proxy for some protocol: the user's, not ours
        named = true;
    }
    // Still false when the value held nothing but empty entries.
    return named;
}

std::optional<bool> clientAreaAnimationsEnabled()
{
    BOOL enabled = FALSE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &enabled, 0))
        return std::nullopt;
    return enabled != FALSE;
}

std::wstring roamingAppDataFolder() { return knownFolder(FOLDERID_RoamingAppData); }

std::wstring localAppDataFolder() { return knownFolder(FOLDERID_LocalAppData); }

std::wstring liveProcessImage(unsigned long pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return {}; // gone meanwhile, or not ours to look at
    wchar_t image[MAX_PATH * 2];
    DWORD size = DWORD(std::size(image));
    DWORD code = 0;
    // A process that has ended can still be opened while another handle to it exists, so opening
    // it does not prove that it runs.
    const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    // Takes the buffer's capacity in size and leaves the path's length there, without the
    // terminator.
    const bool named = QueryFullProcessImageNameW(process, 0, image, &size);
    CloseHandle(process);
    return alive && named ? std::wstring(image, size) : std::wstring();
}

std::vector<unsigned long> processesOfProgram(const std::wstring &imagePath)
{
    std::vector<unsigned long> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self || entry.th32ProcessID == 0)
            continue;
        // The snapshot entry carries only the file name, so the full path is looked up for each
        // process; one that has ended since gives an empty path and is skipped.
        const std::wstring image = liveProcessImage(entry.th32ProcessID);
        if (!image.empty() &&
            CompareStringOrdinal(image.c_str(), int(image.size()), imagePath.c_str(), int(imagePath.size()), TRUE) == CSTR_EQUAL)
            found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

} // namespace velmora::win32
