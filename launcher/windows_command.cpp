// marlstone-copy.exe, the Windows command that the CMake install puts into a
// host's Scripts\ folder (windows_install.cmake): runs
// `python.exe -m marlstone_copy ARGS` with the python.exe of the folder above
// its own, the host's folder, into whose Lib\site-packages the install put
// the launcher. Its arguments go on as its own command line gave them, the
// launcher gets its standard streams, and its exit code is the command's.
// Ctrl-C reaches both processes: this one leaves it to the launcher, which
// ends with its own summary and code.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// This program's path, however long.
std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// What stands before the last separator of `path`.
std::wstring folder_of(const std::wstring& path) {
    const std::size_t at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

// What follows the program's name on a command line, split off as Windows
// splits its first argument: a name that starts with a quote ends at the
// next quote, any other at the first blank.
const wchar_t* arguments_of(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

// One of this process's standard streams, made one the child inherits.
HANDLE passed_on(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return handle;
}

int cannot_start(const std::wstring& python) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, GetLastError(), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::fwprintf(stderr, L"marlstone-copy: cannot start %ls: %ls\n", python.c_str(), text ? text : L"");
    LocalFree(text);
    return 1;
}

}  // namespace

int main() {
    const std::wstring python = folder_of(folder_of(own_path())) + L"\\python.exe";
    std::wstring line = L"\"" + python + L"\" -m marlstone_copy";
    const wchar_t* arguments = arguments_of(GetCommandLineW());
    if (*arguments) line += std::wstring(L" ") + arguments;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = passed_on(STD_INPUT_HANDLE);
    startup.hStdOutput = passed_on(STD_OUTPUT_HANDLE);
    startup.hStdError = passed_on(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    SetConsoleCtrlHandler(nullptr, TRUE);
    if (!CreateProcessW(python.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        return cannot_start(python);
    }
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    return static_cast<int>(code);
}
