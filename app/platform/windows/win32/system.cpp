#include "system.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace velmora::win32 {

namespace {

constexpr DWORD kToolTimeoutMs = 15'000;

// The full path of a program in the system folder, so that no program of the same name in
// the application's or the current folder runs instead.
std::wstring systemTool(const wchar_t *name)
{
    wchar_t folder[MAX_PATH];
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

bool isElevatedAdmin() { return runHidden(L"net.exe", L"session") == DWORD{0}; }

void resetSystemProxy()
{
    runHidden(L"reg.exe", L"add \"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\" "
                          L"/v ProxyEnable /t REG_DWORD /d 0 /f");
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

} // namespace velmora::win32
