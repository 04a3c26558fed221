#include "console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace velmora::win32 {

namespace {

// Points `stream` and the descriptor `fd` at the console. When the stream cannot be reopened,
// the descriptor becomes a copy of standard output's instead.
void toConsole(FILE *stream, int fd)
{
    FILE *reopened = nullptr;
    const int source = freopen_s(&reopened, "CONOUT$", "w", stream) == 0 ? _fileno(reopened) : _fileno(stdout);
    if (source >= 0 && source != fd)
        _dup2(source, fd);
}

} // namespace

void attachConsoleForDebugging()
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && !(IsDebuggerPresent() && AllocConsole()))
        return;
    toConsole(stdout, 1);
    toConsole(stderr, 2);
    std::ios::sync_with_stdio();
    // Writes before this point failed and left the streams in a failed state.
    std::cout.clear();
    std::cerr.clear();
}

} // namespace velmora::win32
