/*
 * Carries, as one string constant, the shell script that waits for a launcher process to end and
 * swaps in its replacement, and hands that text to stage_launcher_update, which writes it out on
 * systems other than Windows. The script checks its arguments, waits, then searches the stage
 * folder: without a staged executable it copies the whole tree and exits, otherwise it moves the
 * old launcher aside, copies the new one in, starts it and looks again after two seconds. Its
 * functions share shell variables, so find_staged must run before STAGED is read and
 * start_launcher before launcher_pid. The backup, stage and zip are deleted last, so a failed swap
 * still has them.
 */
#include "selfupdate/posix_updater_script.h"

namespace varnow {

namespace {

// Every expansion is quoted, and paths are never passed through find(1), a
// pipe or eval, so any byte of a path (blanks, quotes, `$(...)`, newlines)
// reaches the commands as one argument and runs nothing.
constexpr const char* APPLY_UPDATE_SH = R"script(#!/bin/sh
# Varnow Launcher updater: swaps in a new launcher once the running one has ended.
#
#   sh apply_update.sh PARENT STAGE CUR ZIP TARGET
#
#   PARENT  process id of the launcher to wait for
#   STAGE   folder that holds the extracted update
#   CUR     folder whose files the update replaces
#   ZIP     the downloaded update archive
#   TARGET  file name of the launcher executable in CUR; empty in workspace mode
#
# Exit code 0: the new launcher runs, or the update's files have been copied
# into CUR. Exit code 1: the update failed; a launcher that had been replaced
# has been put back from its backup.

log() {
    printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*"
}

fail() {
    log "update failed: $*"
    exit 1
}

exists() {
    [ -e "$1" ] || [ -L "$1" ]
}

is_folder() {
    [ -d "$1" ] && [ ! -L "$1" ]
}

is_file() {
    [ -f "$1" ] && [ ! -L "$1" ]
}

# A hang-up, or a log reader that goes away, must not stop the updater
# half-way through the swap. The signals are caught rather than ignored so that
# the new launcher gets their default actions.
trap ':' HUP PIPE

[ "$#" -eq 5 ] || fail "expected 5 arguments, got $#"
PARENT=$1 STAGE=$2 CUR=$3 ZIP=$4 TARGET=$5

# kill -0 with 0 or a negative number would test a whole process group and
# never report it ended.
case $PARENT in
    '' | 0* | *[!0-9]*) fail "not a process id: $PARENT" ;;
esac
[ -n "$STAGE" ] || fail "no stage folder given"
[ -n "$CUR" ] || fail "no current folder given"

# Absolute paths keep their meaning in the new launcher's working folder, and
# none of them can be taken for an option.
case $STAGE in /*) ;; *) STAGE=$PWD/$STAGE ;; esac
case $CUR in /*) ;; *) CUR=$PWD/$CUR ;; esac
case $ZIP in '' | /*) ;; *) ZIP=$PWD/$ZIP ;; esac

log "updater started: launcher pid $PARENT, stage $STAGE, current folder $CUR, update zip $ZIP, target name $TARGET"

have_proc=
[ -r "/proc/$$/stat" ] && have_proc=1

# True while process $1 runs. One that has ended but not been reaped yet (a
# zombie) has ended: kill -0 still finds it, and whoever should reap it may
# never do so while we wait.
process_running() {
    if [ -n "$have_proc" ]; then
        _stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
        # The command name in parentheses may hold blanks and parentheses: the
        # state is the field after the last ")".
        _state=${_stat##*")"}
        _state=${_state#" "}
        _state=${_state%%" "*}
        case $_state in
            '' | Z | X | x) return 1 ;;
        esac
        return 0
    fi
    kill -0 "$1" 2>/dev/null || return 1
    case $(ps -o stat= -p "$1" 2>/dev/null) in
        *Z*) return 1 ;;
    esac
    return 0
}

if process_running "$PARENT"; then
    log "waiting for launcher $PARENT to end"
    while process_running "$PARENT"; do
        sleep 1
    done
fi
log "launcher $PARENT has ended"

# Sets STAGED to the shallowest regular file below folder $1 whose name ends
# in ".exe" in any letter case; empty when there is none. Globs rather than
# find(1) keep every name whole, newlines included.
find_staged() {
    STAGED='' staged_depth=''
    search_level "$1" 1
}

# $1: a folder; $2: the depth of its entries below the stage root. The
# positional parameters carry the state, since a shell function has no other
# locals and they come back intact after each recursive call.
search_level() {
    if [ -n "$staged_depth" ] && [ "$2" -ge "$staged_depth" ]; then
        return 0
    fi
    set -- "$2" "$1"/* "$1"/.[!.]* "$1"/..?*
    # Now $1 is the depth and every other parameter an entry, or a pattern
    # that matched nothing; only the entries hold a "/".
    for _entry do
        case $_entry in */*) ;; *) continue ;; esac
        is_file "$_entry" || continue
        case ${_entry##*/} in
            *.[Ee][Xx][Ee])
                STAGED=$_entry staged_depth=$1
                return 0
                ;;
        esac
    done
    for _entry do
        case $_entry in */*) ;; *) continue ;; esac
        is_folder "$_entry" || continue
        search_level "$_entry" "$(($1 + 1))"
    done
}

is_folder "$STAGE" || fail "the stage folder $STAGE does not exist"
# Cleaning up removes the stage folder, which must never take the current
# folder with it. One that does not exist yet is left to cp, which refuses to
# copy a folder into itself, and the update then fails without removing anything.
stage_real=$(cd "$STAGE" && pwd -P) || fail "cannot enter the stage folder $STAGE"
[ "$stage_real" != / ] || fail "the stage folder is the root folder"
if cur_real=$(cd "$CUR" 2>/dev/null && pwd -P); then
    case $cur_real/ in
        "$stage_real"/*) fail "the current folder lies inside the stage folder" ;;
    esac
fi

find_staged "$STAGE"

if [ -z "$STAGED" ]; then
    log "no executable staged: copying the files of $STAGE over $CUR"
    cp -R -f -- "$STAGE/." "$CUR" || fail "could not copy $STAGE over $CUR"
    rm -rf -- "$STAGE"
    [ -z "$ZIP" ] || rm -f -- "$ZIP"
    log "update copied into $CUR"
    exit 0
fi
log "staged executable: $STAGED"

# Without a target name the target path would be the current folder itself.
case $TARGET in
    '') fail "an executable is staged but no target name was given" ;;
    . | .. | */*) fail "not a file name: $TARGET" ;;
esac
TARGETPATH=$CUR/$TARGET
BACKUP=$TARGETPATH.bak
is_folder "$TARGETPATH" && fail "$TARGETPATH is a folder"

if exists "$BACKUP"; then
    rm -f -- "$BACKUP" && log "deleted old backup $BACKUP"
fi

# mv onto a folder would move the target into it.
move_aside() {
    ! is_folder "$BACKUP" && mv -f -- "$TARGETPATH" "$BACKUP"
}

if ! exists "$TARGETPATH"; then
    log "no launcher at $TARGETPATH: nothing to move aside"
fi
failures=0
while exists "$TARGETPATH" && [ "$failures" -lt 30 ]; do
    if move_aside; then
        log "moved $TARGETPATH aside to $BACKUP"
        break
    fi
    failures=$((failures + 1))
    log "could not move $TARGETPATH aside (attempt $failures of 30)"
    [ "$failures" -lt 30 ] && sleep 1
done

attempts=0
while [ "$attempts" -lt 30 ]; do
    attempts=$((attempts + 1))
    if cp -f -- "$STAGED" "$TARGETPATH"; then
        log "copied $STAGED to $TARGETPATH"
        # Archives made on Windows carry no mode bits.
        chmod +x -- "$TARGETPATH" || log "could not make $TARGETPATH executable"
        break
    fi
    log "could not copy $STAGED to $TARGETPATH (attempt $attempts of 30)"
    [ "$attempts" -lt 30 ] && sleep 1
done

restore_backup() {
    if exists "$BACKUP"; then
        if cp -f -- "$BACKUP" "$TARGETPATH"; then
            log "rolled back: copied $BACKUP to $TARGETPATH"
        else
            log "could not roll back: copying $BACKUP to $TARGETPATH failed"
        fi
    else
        log "no backup to roll back to"
    fi
}

if ! exists "$TARGETPATH"; then
    restore_backup
    fail "no launcher at $TARGETPATH"
fi

# Starts the new launcher in a session of its own, without arguments, working
# in CUR, and sets launcher_pid. A script's background job starts with SIGINT
# and SIGQUIT ignored, and ignored signals stay ignored across exec: where env
# can, it gives the launcher the default actions back (through sh, since env
# would take a path holding "=" for a variable). The job's subshell never
# leads a process group, so setsid does not fork and $! is the launcher's pid.
start_launcher() {
    set --
    if command -v setsid >/dev/null 2>&1; then
        set -- setsid
    fi
    if env --default-signal=INT,QUIT true >/dev/null 2>&1; then
        # shellcheck disable=SC2016 # $0 is for the inner shell
        set -- "$@" env --default-signal=INT,QUIT sh -c 'exec "$0"'
    fi
    (cd "$CUR" && exec "$@" "$TARGETPATH") </dev/null &
    launcher_pid=$!
}

start_launcher
log "started new launcher pid $launcher_pid"
sleep 2
if ! process_running "$launcher_pid"; then
    wait "$launcher_pid"
    log "new launcher ended within 2 seconds (exit code $?)"
    restore_backup
    fail "the new launcher did not keep running"
fi

log "new launcher pid $launcher_pid is running"
rm -f -- "$BACKUP"
rm -rf -- "$STAGE"
[ -z "$ZIP" ] || rm -f -- "$ZIP"
rm -f -- "$STAGED"
log "update done"
exit 0
)script";

}  // namespace

// The script insists on five arguments in the order in which stage_launcher_update fills
// UpdaterStart::parameters, so both must change together. A workspace update still passes its
// empty target name: with 4242, a stage, a folder, a zip and "" the count is 5, while dropping the
// "" gives 4 and ends in fail. The search for the staged executable prefers the shallowest: if
// a/b/x.exe is met first at depth 3, c/y.exe at depth 2 replaces it, because 2 is less than 3; a
// later folder whose entries are at depth 2 is then skipped, so the first match wins a tie.
std::string apply_update_sh()
{
    // The conversion to std::string copies up to the first null character, so the script must
    // never contain one, or its end would be cut off. Each call returns a copy of its own that the
    // caller may change. The text is a raw literal: the \n in the printf format reaches the shell
    // as two characters and becomes a line break only there, and the sequence that closes the
    // literal must not occur within the script. The shebang follows the opening parenthesis
    // directly, since a line break between them would make the first line empty and the system
    // would no longer recognise the interpreter.
    return APPLY_UPDATE_SH;
}

}  // namespace varnow
