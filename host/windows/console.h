#pragma once

// Plain Win32, no Qt.

namespace velmora::win32 {

// Velmora is a GUI program, so its output goes nowhere by default. This sends standard output
// and standard error to the console it was started from, or to a new console when running under
// a debugger. Does nothing otherwise, and fails silently.
void attachConsoleForDebugging();

} // namespace velmora::win32
