#include "selfupdate/updater_scripts.h"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace varnow {
namespace {

// The texts below are written with LF line ends and get their CR LF when
// they are produced: cmd finds its goto labels reliably only in CR LF files.

// Delayed expansion stays off and every variable is used inside double
// quotes, so that &, ^, %, !, parentheses and apostrophes in the paths are
// inert. Loops are goto loops for the same reason: a parenthesised block
// would need delayed expansion. `ren` and `copy` are tested with && because
// `ren` leaves ERRORLEVEL untouched when it succeeds.
constexpr std::string_view APPLY_UPDATE_BAT = R"bat(@echo off
rem Replaces the launcher executable once the launcher has exited, or copies
rem a source update over the current folder. Arguments: PARENT STAGE CUR ZIP
rem TARGET, each in double quotes, then the marker elevated when this batch
rem was started again through the elevation script.
rem Delayed expansion stays off and every variable is used inside double
rem quotes, so that ampersands, carets, percent signs, exclamation marks and
rem brackets in paths are taken as they are.
setlocal EnableExtensions DisableDelayedExpansion

set "PARENT=%~1"
set "STAGE=%~2"
set "CUR=%~3"
set "ZIP=%~4"
set "TARGET=%~5"
set "ELEVATED=%~6"
set "TARGETPATH=%CUR%\%TARGET%"
set "BACKUP=%TARGETPATH%.bak"

rem Wait for the launcher to exit.
:wait_parent
tasklist /FI "PID eq %PARENT%" 2>nul | findstr /I "%PARENT%" >nul 2>&1
if errorlevel 1 goto choose_staged
timeout /t 1 /nobreak >nul 2>&1
goto wait_parent

:choose_staged
rem The last executable listed directly in the stage root replaces the
rem launcher.
set "STAGED="
for %%F in ("%STAGE%\*.exe") do set "STAGED=%%~fF"
if defined STAGED goto replace_executable

rem A source update: copy the staged tree over the current folder,
rem overwriting files of the same name and deleting nothing. Exit code 1 of
rem xcopy only means that there was nothing to copy.
xcopy "%STAGE%" "%CUR%" /E /I /H /R /Y >nul 2>&1
if errorlevel 2 exit /b 1
rd /s /q "%STAGE%" >nul 2>&1
del /f /q "%ZIP%" >nul 2>&1
exit /b 0

:replace_executable
rem Without a target name the target path would be the current folder
rem itself, which is never renamed, replaced or deleted.
if not defined TARGET exit /b 1
if exist "%BACKUP%" del /f /q "%BACKUP%" >nul 2>&1
set "RENAME_TRIES=0"
set "COPY_TRIES=0"

rem Move the old executable aside. It can stay locked for a moment after the
rem launcher has exited: 31 attempts, one second apart.
:move_aside
if not exist "%TARGETPATH%" goto copy_staged
ren "%TARGETPATH%" "%TARGET%.bak" >nul 2>&1 && goto copy_staged
if "%RENAME_TRIES%"=="30" goto elevate
set /a "RENAME_TRIES+=1"
timeout /t 1 /nobreak >nul 2>&1
goto move_aside

rem Put the staged executable in place: 31 attempts, one second apart.
:copy_staged
copy /Y "%STAGED%" "%TARGETPATH%" >nul 2>&1 && goto started
if "%COPY_TRIES%"=="30" goto roll_back
set /a "COPY_TRIES+=1"
timeout /t 1 /nobreak >nul 2>&1
goto copy_staged

:started
del /f /q "%STAGED%" >nul 2>&1
start "" /D "%CUR%" "%TARGETPATH%"
timeout /t 2 /nobreak >nul 2>&1
if exist "%BACKUP%" del /f /q "%BACKUP%" >nul 2>&1
rd /s /q "%STAGE%" >nul 2>&1
del /f /q "%ZIP%" >nul 2>&1
exit /b 0

rem The copy failed for good: put the old executable back.
:roll_back
if not exist "%BACKUP%" exit /b 1
del /f /q "%TARGETPATH%" >nul 2>&1
ren "%BACKUP%" "%TARGET%" >nul 2>&1
exit /b 1

rem The target stays locked: start this batch again with administrator
rem rights. A batch that already runs elevated does not ask again; nothing
rem has been changed at this point.
:elevate
if "%ELEVATED%"=="elevated" exit /b 1
cscript //nologo "%~dp0_elevate_apply_update.vbs" "%PARENT%" "%STAGE%" "%CUR%" "%ZIP%" "%TARGET%" "elevated"
exit /b 1
)bat";

constexpr std::string_view APPLY_UPDATE_PS1
    = R"ps1(# Replaces the launcher executable once the launcher has exited, or copies a
# source update over the current folder. Every path is taken literally, so
# that brackets and other wildcard characters in it mean themselves.
param([int]$Parent, [string]$Stage, [string]$Cur, [string]$Zip, [string]$Target)

# Wait for the launcher to exit.
while (Get-Process -Id $Parent -ErrorAction SilentlyContinue) {
    Start-Sleep -Seconds 1
}

try {
    # An error that is not handled below ends the update with exit code 1.
    $ErrorActionPreference = 'Stop'

    # The shallowest executable anywhere below the stage root replaces the
    # launcher.
    $staged = Get-ChildItem -LiteralPath $Stage -Filter '*.exe' -File -Recurse -ErrorAction SilentlyContinue |
        Sort-Object { $_.FullName.Split([System.IO.Path]::DirectorySeparatorChar).Count } |
        Select-Object -First 1

    if ($null -eq $staged) {
        # A source update: copy the staged tree over the current folder,
        # overwriting files of the same name and deleting nothing.
        foreach ($item in Get-ChildItem -LiteralPath $Stage -Force) {
            Copy-Item -LiteralPath $item.FullName -Destination $Cur -Recurse -Force
        }
        Remove-Item -LiteralPath $Stage -Recurse -Force -ErrorAction SilentlyContinue
        Remove-Item -LiteralPath $Zip -Force -ErrorAction SilentlyContinue
        exit 0
    }

    # Without a target name the target path would be the current folder
    # itself, which is never renamed, replaced or deleted.
    if ([string]::IsNullOrEmpty($Target)) {
        exit 1
    }

    $targetPath = Join-Path -Path $Cur -ChildPath $Target
    $backup = $targetPath + '.bak'
    Remove-Item -LiteralPath $backup -Force -ErrorAction SilentlyContinue

    # Move the old executable aside. It can stay locked for a moment after
    # the launcher has exited: 30 attempts, a second's wait after each failure.
    $failures = 0
    while ((Test-Path -LiteralPath $targetPath) -and $failures -lt 30) {
        try {
            Rename-Item -LiteralPath $targetPath -NewName ($Target + '.bak') -ErrorAction Stop
            break
        } catch {
            $failures++
            Start-Sleep -Seconds 1
        }
    }

    # Put the staged executable in place, with the same 30 attempts.
    $failures = 0
    while ($failures -lt 30) {
        try {
            Copy-Item -LiteralPath $staged.FullName -Destination $targetPath -Force -ErrorAction Stop
            break
        } catch {
            $failures++
            Start-Sleep -Seconds 1
        }
    }

    # No executable at the target path: bring the old one back.
    if (-not (Test-Path -LiteralPath $targetPath)) {
        if (Test-Path -LiteralPath $backup) {
            Copy-Item -LiteralPath $backup -Destination $targetPath -Force -ErrorAction SilentlyContinue
        }
        exit 1
    }

    # Process.Start takes the path as it is, never as a wildcard pattern.
    $process = $null
    try {
        $startInfo = New-Object System.Diagnostics.ProcessStartInfo
        $startInfo.FileName = $targetPath
        $startInfo.WorkingDirectory = $Cur
        $startInfo.UseShellExecute = $true
        $process = [System.Diagnostics.Process]::Start($startInfo)
    } catch {
        $process = $null
    }
    Start-Sleep -Seconds 2

    # A new launcher that is not running after two seconds counts as broken:
    # the old one is copied back, but not started.
    if ($null -eq $process -or $process.HasExited) {
        if (Test-Path -LiteralPath $backup) {
            Copy-Item -LiteralPath $backup -Destination $targetPath -Force -ErrorAction SilentlyContinue
        }
        exit 1
    }

    Remove-Item -LiteralPath $backup -Force -ErrorAction SilentlyContinue
    Remove-Item -LiteralPath $Stage -Recurse -Force -ErrorAction SilentlyContinue
    Remove-Item -LiteralPath $Zip -Force -ErrorAction SilentlyContinue
    Remove-Item -LiteralPath $staged.FullName -Force -ErrorAction SilentlyContinue
    exit 0
} catch {
    exit 1
}
)ps1";

constexpr std::string_view ELEVATE_VBS_HEAD
    = R"vbs(' Starts apply_update.bat again with administrator rights, through the
' system's elevation prompt, and ends without waiting for it. The arguments
' (the five updater parameters and the marker "elevated") are handed on as
' they came, each in double quotes.
Option Explicit

Dim batchPath, args, i, shell

' Characters outside printable ASCII are written as ChrW codes: the script
' host reads this file in the system's code page.
batchPath = )vbs";

constexpr std::string_view ELEVATE_VBS_TAIL = R"vbs(

args = ""
For i = 0 To WScript.Arguments.Count - 1
    args = args & " """ & WScript.Arguments(i) & """"
Next

' cmd removes the outer pair of quotes around the /c command, so the batch
' path and every argument keep their own.
Set shell = CreateObject("Shell.Application")
shell.ShellExecute "cmd.exe", "/c """"" & batchPath & """" & args & """", "", "runas", 1
)vbs";

std::string with_crlf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

[[noreturn]] void throw_bad_utf8()
{
    throw std::invalid_argument("The updater batch path is not valid UTF-8.");
}

// Strict UTF-8: overlong forms, surrogates and values above U+10FFFF are
// refused, since no Windows path could have produced them. Not the decoder in
// versions/utf8_text.h: that library needs utf8proc, and the script texts build
// for Windows without it.
std::u16string utf16_units(std::string_view utf8)
{
    std::u16string units;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t trail_count = 0;
        char32_t code = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            trail_count = 1;
            code = lead & 0x1F;
            smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail_count = 2;
            code = lead & 0x0F;
            smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail_count = 3;
            code = lead & 0x07;
            smallest = 0x10000;
        } else {
            throw_bad_utf8();
        }
        if (utf8.size() - i - 1 < trail_count)
            throw_bad_utf8();
        for (std::size_t k = 1; k <= trail_count; ++k) {
            const auto trail = static_cast<unsigned char>(utf8[i + k]);
            if ((trail & 0xC0) != 0x80)
                throw_bad_utf8();
            code = (code << 6) | (trail & 0x3F);
        }
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            throw_bad_utf8();
        if (code >= 0x10000) {
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        i += trail_count + 1;
    }
    return units;
}

// A VBScript string expression for `utf8` that is pure ASCII: runs of
// printable ASCII as literals, any other UTF-16 code unit as ChrW(n),
// joined with &.
std::string vbs_string_expression(std::string_view utf8)
{
    const std::u16string units = utf16_units(utf8);
    if (units.empty())
        return "\"\"";

    std::string expression;
    bool in_literal = false;
    for (char16_t unit : units) {
        const bool printable = unit >= 0x20 && unit <= 0x7E;
        if (printable && !in_literal) {
            if (!expression.empty())
                expression += " & ";
            expression += '"';
            in_literal = true;
        } else if (!printable) {
            if (in_literal) {
                expression += '"';
                in_literal = false;
            }
            if (!expression.empty())
                expression += " & ";
        }
        if (printable) {
            expression += static_cast<char>(unit);
            if (unit == u'"')
                expression += '"';
        } else {
            expression += "ChrW(" + std::to_string(static_cast<unsigned>(unit)) + ")";
        }
    }
    if (in_literal)
        expression += '"';
    return expression;
}

}  // namespace

std::string apply_update_bat()
{
    return with_crlf(APPLY_UPDATE_BAT);
}

std::string elevate_apply_update_vbs(std::string_view batch_path)
{
    std::string text(ELEVATE_VBS_HEAD);
    text += vbs_string_expression(batch_path);
    text += ELEVATE_VBS_TAIL;
    return with_crlf(text);
}

std::string apply_update_ps1()
{
    return with_crlf(APPLY_UPDATE_PS1);
}

}  // namespace varnow
