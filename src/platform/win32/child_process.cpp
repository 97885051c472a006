#include "platform/win32/process_control.h"

#include "platform/elevated_start.h"
#include "platform/long_path.h"
#include "platform/win32/command_line.h"
#include "platform/win32/windows_error.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace varnow::platform::win32 {
namespace {

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr)
        : handle_(handle)
    {
    }
    ~Handle()
    {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

DWORD wait_milliseconds(std::chrono::milliseconds timeout)
{
    // INFINITE is itself a DWORD value, so the longest finite wait is one less.
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
}

class Win32ChildProcess final : public ChildProcess {
public:
    Win32ChildProcess(HANDLE process, DWORD pid)
        : process_(process)
        , pid_(pid)
    {
    }

    long pid() const override { return static_cast<long>(pid_); }

    // The exit code alone cannot tell: a program may end with 259, STILL_ACTIVE.
    std::optional<int> poll() override
    {
        switch (WaitForSingleObject(process_.get(), 0)) {
        case WAIT_OBJECT_0:
            return exit_code();
        case WAIT_TIMEOUT:
            return std::nullopt;
        default:
            throw_windows_error(GetLastError());
        }
    }

    void terminate() override
    {
        if (TerminateProcess(process_.get(), 1))
            return;
        const DWORD error = GetLastError();
        // A program that has already ended refuses with access denied.
        if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0)
            return;
        throw_windows_error(error);
    }

    bool wait(std::chrono::milliseconds timeout) override
    {
        switch (WaitForSingleObject(process_.get(), wait_milliseconds(timeout))) {
        case WAIT_OBJECT_0:
            return true;
        case WAIT_TIMEOUT:
            return false;
        default:
            throw_windows_error(GetLastError());
        }
    }

private:
    int exit_code() const
    {
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code))
            throw_windows_error(GetLastError());
        return static_cast<int>(code);
    }

    Handle process_;
    DWORD pid_;
};

bool is_taskkill(std::string_view name)
{
    std::wstring wide = to_wide(name);
    std::transform(wide.begin(), wide.end(), wide.begin(), [](wchar_t c) { return std::towlower(c); });
    return wide == L"taskkill" || wide == L"taskkill.exe";
}

std::wstring system_folder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0)
            throw_windows_error(GetLastError());
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(length);
    }
}

// Only the given handle may be inherited, whatever else the launcher holds
// open as inheritable.
class InheritOnly {
public:
    explicit InheritOnly(HANDLE handle)
        : handle_(handle)
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size))
            throw_windows_error(GetLastError());
        if (!UpdateProcThreadAttribute(
                list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle_, sizeof handle_, nullptr, nullptr)) {
            const DWORD error = GetLastError();
            DeleteProcThreadAttributeList(list_);
            throw_windows_error(error);
        }
    }
    ~InheritOnly() { DeleteProcThreadAttributeList(list_); }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    HANDLE handle_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The full path in its ordinary form, "." and ".." resolved.
std::wstring full_ordinary_path(const std::filesystem::path& path)
{
    return ordinary_path(long_path(path).native());
}

// The 8.3 form of an existing path, asked for through the extended form so
// that the path's own length does not matter; nullopt when there is none.
std::optional<std::wstring> short_path(const std::filesystem::path& path)
{
    const std::wstring extended = long_path(path).native();
    const DWORD size = GetShortPathNameW(extended.c_str(), nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::wstring buffer(size, L'\0');
    const DWORD length = GetShortPathNameW(extended.c_str(), buffer.data(), size);
    if (length == 0 || length >= size)
        return std::nullopt;
    buffer.resize(length);
    return ordinary_path(buffer);
}

// CreateProcessW fails a longer folder with ERROR_DIRECTORY, which would send
// the user looking for a folder that is there (and Wine corrupts its heap on
// one); the length is what is wrong.
const wchar_t* checked_current_folder(const std::filesystem::path& working_dir, std::wstring& text)
{
    if (working_dir.empty())
        return nullptr;
    text = current_folder_text(working_dir);
    if (text.size() > CURRENT_FOLDER_LIMIT)
        throw_windows_error(ERROR_FILENAME_EXCED_RANGE);
    return text.c_str();
}

}  // namespace

std::wstring current_folder_text(const std::filesystem::path& folder)
{
    std::wstring full = full_ordinary_path(folder);
    if (full.size() <= CURRENT_FOLDER_LIMIT)
        return full;
    std::optional<std::wstring> short_form = short_path(folder);
    return short_form && short_form->size() <= CURRENT_FOLDER_LIMIT ? *short_form : full;
}

std::wstring program_text(const std::filesystem::path& executable)
{
    const std::filesystem::path full = full_ordinary_path(executable);
    if (full.native().size() < MAX_PATH)
        return full.native();
    if (std::optional<std::wstring> folder = short_path(full.parent_path())) {
        std::wstring program = *folder + L"\\" + full.filename().native();
        if (program.size() < MAX_PATH)
            return program;
    }
    return long_path(full).native();
}

std::unique_ptr<ChildProcess> start_child_process(
    const std::filesystem::path& executable, const std::filesystem::path& working_dir)
{
    const std::wstring application = program_text(executable);
    std::wstring folder;
    const wchar_t* current_folder = checked_current_folder(working_dir, folder);
    // CreateProcessW may write into the command line, so it gets its own buffer.
    std::wstring command_line = quote_argument(full_ordinary_path(executable));
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started {};
    // A new process group keeps a Ctrl+Break meant for the launcher's console
    // away from the engine. Nothing ties the engine to the launcher, so it goes
    // on running when the launcher ends.
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
            CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, current_folder, &startup, &started))
        throw_windows_error(GetLastError());
    CloseHandle(started.hThread);
    return std::make_unique<Win32ChildProcess>(started.hProcess, started.dwProcessId);
}

void run_taskkill_tool(const std::vector<std::string>& arguments)
{
    if (arguments.empty() || !is_taskkill(arguments.front()))
        throw std::system_error(EINVAL, std::generic_category(), "only taskkill can be run this way");

    // From System32 by its full path: a taskkill.exe in the working folder or on
    // PATH must never be the one that runs.
    const std::wstring program = system_folder() + L"\\taskkill.exe";
    std::wstring command_line = quote_argument(program);
    for (auto argument = arguments.begin() + 1; argument != arguments.end(); ++argument)
        command_line += L" " + quote_argument(to_wide(*argument));

    SECURITY_ATTRIBUTES inheritable {static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
    const Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (nul.get() == INVALID_HANDLE_VALUE)
        throw_windows_error(GetLastError());
    const InheritOnly inherit(nul.get());

    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = nul.get();
    startup.StartupInfo.hStdError = nul.get();
    startup.lpAttributeList = inherit.get();
    PROCESS_INFORMATION started {};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
            CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
            &startup.StartupInfo, &started))
        throw_windows_error(GetLastError());
    CloseHandle(started.hThread);
    const Handle tool(started.hProcess);
    // Its exit code tells only whether anything matched, which the caller ignores.
    WaitForSingleObject(tool.get(), INFINITE);
}

void start_command_processor(
    const std::wstring& arguments, const std::filesystem::path& working_dir, const std::filesystem::path* log_file)
{
    // From System32 by its full path, like taskkill.
    const std::wstring program = system_folder() + L"\\cmd.exe";
    std::wstring command_line = quote_argument(program) + L" " + arguments;
    std::wstring folder_text;
    const wchar_t* folder = checked_current_folder(working_dir, folder_text);
    PROCESS_INFORMATION started {};
    if (log_file == nullptr) {
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                nullptr, folder, &startup, &started))
            throw_windows_error(GetLastError());
    } else {
        // Appending: the log keeps every earlier update's lines.
        SECURITY_ATTRIBUTES inheritable {static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
        const Handle log(CreateFileW(long_path(*log_file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
            &inheritable, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (log.get() == INVALID_HANDLE_VALUE)
            throw_windows_error(GetLastError());
        const InheritOnly inherit(log.get());
        STARTUPINFOEXW startup {};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = nullptr;
        startup.StartupInfo.hStdOutput = log.get();
        startup.StartupInfo.hStdError = log.get();
        startup.lpAttributeList = inherit.get();
        if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr, folder, &startup.StartupInfo,
                &started))
            throw_windows_error(GetLastError());
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

}  // namespace varnow::platform::win32

namespace varnow::platform {

std::unique_ptr<ChildProcess> start_elevated(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments)
{
    std::wstring parameters;
    for (const std::string& argument : arguments) {
        if (!parameters.empty())
            parameters += L' ';
        parameters += win32::quote_argument(win32::to_wide(argument));
    }
    // The shell takes no extended-length paths.
    const std::wstring file = win32::full_ordinary_path(executable);
    const std::wstring folder = win32::current_folder_text(executable.parent_path());
    SHELLEXECUTEINFOW request {};
    request.cbSize = sizeof request;
    // NOASYNC: the call may end this thread's work before the shell is done.
    request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"runas";
    request.lpFile = file.c_str();
    request.lpParameters = parameters.c_str();
    request.lpDirectory = folder.c_str();
    request.nShow = SW_HIDE;
    if (!ShellExecuteExW(&request)) {
        const DWORD error = GetLastError();
        if (error == ERROR_CANCELLED)
            return nullptr;
        win32::throw_windows_error(error);
    }
    if (request.hProcess == nullptr)
        win32::throw_windows_error(ERROR_INVALID_HANDLE);
    return std::make_unique<win32::Win32ChildProcess>(request.hProcess, GetProcessId(request.hProcess));
}

}  // namespace varnow::platform
