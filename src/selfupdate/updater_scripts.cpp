/*
 * Holds the two Windows updater scripts as constant LF text and hands each out as a new string
 * with CR LF line ends. Both scripts wait for the launcher's process to end, then take one of
 * three routes: copying a source tree, swapping the executable themselves, or leaving the swap to
 * the old launcher when administrator rights are needed. In their own swap the old executable
 * becomes a .bak file first, and that file goes only after the new launcher has been seen running.
 * The batch is told which staged executable to use, whereas the PowerShell script searches the
 * stage itself, so its search has to agree with staged_executable.
 */
#include "selfupdate/updater_scripts.h"

#include <string>
#include <string_view>

namespace varnow {
namespace {

// The texts below are written with LF line ends and get their CR LF when
// they are produced: cmd finds its goto labels reliably only in CR LF files.

// Both Windows' cmd.exe and Wine's must run this batch as written, so it keeps
// to what both do as documented: goto loops instead of parenthesised blocks,
// success tested by looking at the file system rather than through && (Wine
// ignores exit codes there), and no pipe around a path (each side of a pipe is
// parsed again by a new command processor, with delayed expansion off).
constexpr std::string_view APPLY_UPDATE_BAT = R"bat(@echo off
rem Replaces the launcher executable once the launcher has exited, or copies
rem a source update over the current folder. Arguments, each in double
rem quotes: PARENT STAGE CUR ZIP TARGET STAGED LOG SHA256 RIGHTS.
rem STAGED is the executable that replaces the launcher, chosen when the
rem update was staged, and SHA256 its digest; both are empty for a source
rem update. LOG is the update log that this batch appends to. RIGHTS is
rem "administrator" when this user cannot replace the executable: the old
rem launcher then has it replaced with administrator rights, and this batch
rem never runs with them.
rem The launcher writes each percent sign of a path as a question mark, which
rem no Windows path holds: the command processor that starts a batch expands
rem variables on its command line and cannot be told not to.
setlocal EnableExtensions DisableDelayedExpansion

set "PARENT=%~1"
set "STAGE=%~2"
set "CUR=%~3"
set "ZIP=%~4"
set "TARGET=%~5"
set "STAGED=%~6"
set "LOG=%~7"
set "SHA256=%~8"
set "RIGHTS=%~9"
set "SELF=%~dp0"

rem Each question mark becomes a percent sign again, in paths that have one.
rem Delayed expansion does that; it is on for this one block, and the values
rem leave it through the percent expansion of the endlocal line, whose result
rem is never parsed again. From here on every variable is used inside double
rem quotes, and ampersands, carets, percent signs, exclamation marks and
rem brackets in paths are taken as they are.
set "ENCODED=%STAGE%%CUR%%ZIP%%TARGET%%STAGED%%LOG%"
if "%ENCODED:?=%"=="%ENCODED%" goto decoded
setlocal EnableDelayedExpansion
if defined STAGE set "STAGE=!STAGE:?=%%!"
if defined CUR set "CUR=!CUR:?=%%!"
if defined ZIP set "ZIP=!ZIP:?=%%!"
if defined TARGET set "TARGET=!TARGET:?=%%!"
if defined STAGED set "STAGED=!STAGED:?=%%!"
if defined LOG set "LOG=!LOG:?=%%!"
endlocal & set "STAGE=%STAGE%" & set "CUR=%CUR%" & set "ZIP=%ZIP%" & set "TARGET=%TARGET%" & set "STAGED=%STAGED%" & set "LOG=%LOG%"
:decoded
if not defined LOG set "LOG=nul"
set "TARGETPATH=%CUR%\%TARGET%"
if "%CUR:~-1%"=="\" set "TARGETPATH=%CUR%%TARGET%"
set "BACKUP=%TARGETPATH%.bak"
set "VERDICT=%LOG%.verdict"
set "TASKS=%SELF%apply_update_tasks.txt"

rem Wait for the launcher to exit. The process id is digits only.
:wait_parent
tasklist /FI "PID eq %PARENT%" 2>nul | findstr /I "%PARENT%" >nul 2>&1
if errorlevel 1 goto choose_staged
timeout /t 1 /nobreak >nul 2>&1
goto wait_parent

:choose_staged
if defined STAGED goto replace_executable

rem A source update: copy the staged tree over the current folder,
rem overwriting files of the same name and deleting nothing. Exit code 1 of
rem xcopy only means that there was nothing to copy. A stage that is not
rem there must never turn into copying the working folder.
if not exist "%STAGE%\" goto source_failed
xcopy "%STAGE%" "%CUR%" /E /I /H /R /Y >nul 2>&1
if errorlevel 2 goto source_failed
rd /s /q "%STAGE%" >nul 2>&1
del /f /q "%ZIP%" >nul 2>&1
>>"%LOG%" echo Batch updater: source files copied.
exit /b 0

:source_failed
>>"%LOG%" echo Batch updater: the source files could not be copied.
exit /b 1

:replace_executable
rem Without a target name the target path would be the current folder
rem itself, which is never renamed, replaced or deleted.
if not defined TARGET goto no_target
if not exist "%STAGED%" goto no_staged
if /I "%RIGHTS%"=="administrator" goto with_administrator_rights
if exist "%BACKUP%" del /f /q "%BACKUP%" >nul 2>&1
set "RENAME_TRIES=0"
set "COPY_TRIES=0"

rem Move the old executable aside. It can stay locked for a moment after the
rem launcher has exited: 31 attempts, one second apart.
:move_aside
if not exist "%TARGETPATH%" goto copy_staged
ren "%TARGETPATH%" "%TARGET%.bak" >nul 2>&1
if not exist "%TARGETPATH%" goto copy_staged
if "%RENAME_TRIES%"=="30" goto elevate
set /a "RENAME_TRIES+=1"
timeout /t 1 /nobreak >nul 2>&1
goto move_aside

rem Put the staged executable in place: 31 attempts, one second apart.
:copy_staged
copy /Y "%STAGED%" "%TARGETPATH%" >nul 2>&1
if exist "%TARGETPATH%" goto start_new
if "%COPY_TRIES%"=="30" goto copy_failed
set /a "COPY_TRIES+=1"
timeout /t 1 /nobreak >nul 2>&1
goto copy_staged

rem Start the new launcher and give it two seconds: one that has ended by
rem then counts as broken. It is told by its process id: one that runs under
rem the same name and was not there before the start.
:start_new
set "RUNNING_BEFORE=%SELF%apply_update_running_before.txt"
set "NEW_RUNNING="
tasklist /FI "IMAGENAME eq %TARGET%" /FO CSV /NH >"%TASKS%" 2>nul
type nul >"%RUNNING_BEFORE%"
for /f "usebackq tokens=2 delims=," %%P in ("%TASKS%") do call :remember_pid %%P
start "" /D "%CUR%" "%TARGETPATH%"
timeout /t 2 /nobreak >nul 2>&1
tasklist /FI "IMAGENAME eq %TARGET%" /FO CSV /NH >"%TASKS%" 2>nul
for /f "usebackq tokens=2 delims=," %%P in ("%TASKS%") do call :note_new_pid %%P
del /f /q "%TASKS%" >nul 2>&1
del /f /q "%RUNNING_BEFORE%" >nul 2>&1
if not defined NEW_RUNNING goto not_running
if exist "%BACKUP%" del /f /q "%BACKUP%" >nul 2>&1
del /f /q "%STAGED%" >nul 2>&1
rd /s /q "%STAGE%" >nul 2>&1
del /f /q "%ZIP%" >nul 2>&1
>>"%LOG%" echo Batch updater: the new launcher is running.
exit /b 0

rem Process ids, one a line, of the listing's second field, which is quoted.
:remember_pid
if "%~1"=="" goto :eof
>>"%RUNNING_BEFORE%" echo %~1
goto :eof

:note_new_pid
if "%~1"=="" goto :eof
findstr /X /L /C:"%~1" "%RUNNING_BEFORE%" >nul 2>&1
if errorlevel 1 set "NEW_RUNNING=1"
goto :eof

rem The new launcher ended at once: the old one goes back in place, byte for
rem byte, and is started again. The stage and the zip stay for a look.
:not_running
>>"%LOG%" echo Batch updater: the new launcher was not running 2 seconds after its start; the previous launcher is put back.
if not exist "%BACKUP%" exit /b 1
set "RESTORE_TRIES=0"
:restore
del /f /q "%TARGETPATH%" >nul 2>&1
if exist "%TARGETPATH%" goto restore_again
ren "%BACKUP%" "%TARGET%" >nul 2>&1
if exist "%TARGETPATH%" goto restored
:restore_again
if "%RESTORE_TRIES%"=="30" goto restore_failed
set /a "RESTORE_TRIES+=1"
timeout /t 1 /nobreak >nul 2>&1
goto restore
:restored
start "" /D "%CUR%" "%TARGETPATH%"
exit /b 1
:restore_failed
>>"%LOG%" echo Batch updater: the previous launcher could not be put back; it stays beside it with the ending .bak.
exit /b 1

rem The copy failed for good: put the old executable back.
:copy_failed
>>"%LOG%" echo Batch updater: the new launcher could not be copied into place.
if not exist "%BACKUP%" exit /b 1
del /f /q "%TARGETPATH%" >nul 2>&1
ren "%BACKUP%" "%TARGET%" >nul 2>&1
exit /b 1

:no_target
>>"%LOG%" echo Batch updater: an executable was staged, but there is no launcher executable to replace.
exit /b 1

:no_staged
>>"%LOG%" echo Batch updater: the staged executable is missing.
exit /b 1

rem The target stays locked: have it replaced with administrator rights.
rem Nothing has been changed at this point.
:elevate
if not defined SHA256 goto locked
>>"%LOG%" echo Batch updater: the launcher executable stays locked; asking for administrator rights.

rem The old launcher asks for the rights, replaces itself with them, starts
rem the new one as this user and puts the old one back when the new one ends
rem at once (or starts the old one again when the rights are declined). It
rem writes "keep" to the verdict file when the new launcher runs.
:with_administrator_rights
if exist "%VERDICT%" del /f /q "%VERDICT%" >nul 2>&1
start "" /wait /D "%CUR%" "%TARGETPATH%" --update-with-administrator-rights "%STAGED%" "%SHA256%" "%LOG%"
findstr /X /L /C:"keep" "%VERDICT%" >nul 2>&1
if errorlevel 1 exit /b 1
del /f /q "%VERDICT%" >nul 2>&1
del /f /q "%STAGED%" >nul 2>&1
rd /s /q "%STAGE%" >nul 2>&1
del /f /q "%ZIP%" >nul 2>&1
exit /b 0

:locked
>>"%LOG%" echo Batch updater: the launcher executable stays locked.
exit /b 1
)bat";

constexpr std::string_view APPLY_UPDATE_PS1
    = R"ps1(# Replaces the launcher executable once the launcher has exited, or copies a
# source update over the current folder. Every path is taken literally, so
# that brackets and other wildcard characters in it mean themselves.
# $Log is the update log, $Sha256 the staged executable's digest, and $Rights
# "administrator" when this user cannot replace the executable.
param([int]$Parent, [string]$Stage, [string]$Cur, [string]$Zip, [string]$Target, [string]$Log, [string]$Sha256,
    [string]$Rights)

# The start mark, first of all: the launcher trusts this script to run only
# once the mark is there, and after a few seconds without it makes the mark
# itself and starts the batch updater instead. Whoever makes the mark first
# goes on; this script ends without a change when it was not first.
try {
    $mark = Join-Path -Path $PSScriptRoot -ChildPath ('apply_update_{0}.began' -f $Parent)
    [System.IO.File]::Open($mark, 'CreateNew').Close()
} catch {
    exit 1
}

# Wait for the launcher to exit.
while (Get-Process -Id $Parent -ErrorAction SilentlyContinue) {
    Start-Sleep -Seconds 1
}

try {
    # An error that is not handled below ends the update with exit code 1.
    $ErrorActionPreference = 'Stop'

    # The shallowest file whose own extension is .exe anywhere below the stage
    # root replaces the launcher; among equally deep ones the first by its path
    # below the root, with / between names and A to Z folded to lower case,
    # compared byte by byte in UTF-8. The launcher chose the same one by the
    # same rule when it staged the update. Sort-Object would compare by the
    # culture's rules, which skip hyphens, and -Filter '*.exe' would also match
    # the short name of "tool.exe_old".
    $staged = $null
    $stagedKey = $null
    $stagedDepth = 0
    $root = (Get-Item -LiteralPath $Stage -Force).FullName.TrimEnd([char]'\')
    foreach ($file in Get-ChildItem -LiteralPath $Stage -File -Recurse -Force -ErrorAction SilentlyContinue) {
        if (-not [string]::Equals($file.Extension, '.exe', [System.StringComparison]::OrdinalIgnoreCase)) {
            continue
        }
        $relative = $file.FullName.Substring($root.Length + 1).Replace([char]'\', [char]'/')
        $key = [System.Text.Encoding]::UTF8.GetBytes([regex]::Replace($relative, '[A-Z]', { $args[0].Value.ToLowerInvariant() }))
        $depth = $relative.Split([char]'/').Count
        $first = $null -eq $staged -or $depth -lt $stagedDepth
        if (-not $first -and $depth -eq $stagedDepth) {
            $order = 0
            for ($i = 0; $order -eq 0 -and $i -lt [Math]::Min($key.Length, $stagedKey.Length); $i++) {
                $order = [int]$key[$i] - [int]$stagedKey[$i]
            }
            if ($order -eq 0) {
                $order = $key.Length - $stagedKey.Length
            }
            $first = $order -lt 0
        }
        if ($first) {
            $staged = $file
            $stagedKey = $key
            $stagedDepth = $depth
        }
    }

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

    # The old launcher asks for administrator rights, replaces itself with
    # them, starts the new one as this user and puts the old one back when the
    # new one ends at once (or starts the old one again when the rights are
    # declined). This script never runs with those rights.
    if ($Rights -eq 'administrator') {
        $verdict = $Log + '.verdict'
        Remove-Item -LiteralPath $verdict -Force -ErrorAction SilentlyContinue
        $startInfo = New-Object System.Diagnostics.ProcessStartInfo
        $startInfo.FileName = $targetPath
        $startInfo.Arguments = ('--update-with-administrator-rights "{0}" "{1}" "{2}"' -f $staged.FullName, $Sha256, $Log)
        $startInfo.WorkingDirectory = $Cur
        $startInfo.UseShellExecute = $false
        $helper = [System.Diagnostics.Process]::Start($startInfo)
        $helper.WaitForExit()
        if ($helper.ExitCode -ne 0) {
            exit 1
        }
        Remove-Item -LiteralPath $verdict -Force -ErrorAction SilentlyContinue
        Remove-Item -LiteralPath $Stage -Recurse -Force -ErrorAction SilentlyContinue
        Remove-Item -LiteralPath $Zip -Force -ErrorAction SilentlyContinue
        exit 0
    }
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

// Puts a CR before each LF and copies every other byte unchanged, so "a\nb\n" grows from 4 to 6
// characters. The input must hold bare LF line ends: an existing CR LF would come out as CR CR LF.
// For the same reason the result has to be written in binary mode, as write_updater_file does,
// since a text stream on Windows would add a second CR to each line.
std::string with_crlf(std::string_view text)
{
    std::string out;
    // Room for one line break in every 32 characters: a text of 3200 characters reserves 3300.
    // This is only an estimate that saves reallocations; with shorter lines the string grows by
    // itself and the result is the same.
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        // The CR goes in first and the LF follows through the common append below, so no character
        // is dropped. Working byte by byte would be right for UTF-8 as well, because no byte of a
        // multi-byte character equals LF.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    // Its length is that of the input plus one for each LF; an empty input gives an empty string.
    return out;
}

}  // namespace

// The nine arguments fill %1 to %9, all that a batch can name directly; cmd would read %10 as %1
// followed by a 0, so a tenth argument would need shift. A folder C:\100% arrives as C:\100? and
// differs from itself once the question marks are removed, which sends the batch through the
// decoding block. The digest and the rights word hold no path and are left out of it. A current
// folder that ends in a backslash, such as C:\, gets no second one before the target name.
std::string apply_update_bat()
{
    // The order of the batch's labels carries its checks. copy_staged is entered only once the
    // target name is free, so a file found there afterwards came from the copy. The retry counters
    // run from 0 to 30, which makes the 31 attempts. A target that is still locked then goes to
    // the administrator route if a digest was passed, and otherwise the batch ends with 1. The new
    // launcher is found by comparing process ids before and after the start: with 100 listed
    // before and 100 and 240 after, 240 is the new one. findstr /X compares whole lines, so 24 is
    // not taken for 240.
    return with_crlf(APPLY_UPDATE_BAT);
}

// The mark is opened with CreateNew, which fails when the file exists, so the launcher and the
// script cannot both be first. Its name has to stay equal to what updater_began_mark builds:
// process id 4711 gives apply_update_4711.began in both. The script makes the mark in its own
// folder, so it must be stored in the folder that is passed there as updater_dir. $Parent is an
// int, so the id in the launcher's name for the mark must be plain digits without leading zeros.
// The mark comes before the wait for the launcher's end; after it, the launcher would no longer be
// there to see it.
std::string apply_update_ps1()
{
    // With the error preference at Stop, an unhandled cmdlet error in the script lands in its last
    // catch and ends it with 1. The cleanup calls therefore ask for SilentlyContinue, so that a
    // zip or stage that cannot be deleted does not turn a finished update into a failure. On the
    // administrator route the old launcher's exit code decides here, 0 meaning success, while the
    // batch looks for the line "keep" in the verdict file. The way back differs too: this script
    // copies the .bak file into place and leaves it there, whereas the batch renames it and starts
    // the old launcher again.
    return with_crlf(APPLY_UPDATE_PS1);
}

}  // namespace varnow
