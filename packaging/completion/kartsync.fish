# fish completion for kartsync: subcommands, their options, folders, and
# session names for download, asked of the logger with a short time limit.

function __kartsync_sessions
    set -l limit 1000
    set -q KARTSYNC_COMPLETION_TIMEOUT_MS; and set limit $KARTSYNC_COMPLETION_TIMEOUT_MS
    KARTSYNC_ATTEMPTS=1 KARTSYNC_TIMEOUT_MS=$limit timeout 2 kartsync -q list 2>/dev/null | awk 'NR > 1 && $1 != "" { print $1 }'
end

set -l subcommands serve diagnose list download save-new watch
complete -c kartsync -f
complete -c kartsync -s q -l quiet -d 'nothing on standard error but errors'
complete -c kartsync -s v -l verbose -d 'the log with debug lines on standard error'
complete -c kartsync -l device -x -d "the logger's address"
complete -c kartsync -l keepalive-port -x -d "the logger's UDP keepalive port"
complete -c kartsync -l attempts -x -d 'attempts per request'
complete -c kartsync -l timeout -x -d 'limit for one message or reply, in seconds'
complete -c kartsync -s h -l help -d 'print the help and exit'
complete -c kartsync -n "not __fish_seen_subcommand_from $subcommands" -l version -d 'print the version and exit'
complete -c kartsync -n "not __fish_seen_subcommand_from $subcommands" -a serve -d 'run the bridge in the foreground'
complete -c kartsync -n "not __fish_seen_subcommand_from $subcommands" -a diagnose -d 'check the connection and save a report'
complete -c kartsync -n "not __fish_seen_subcommand_from $subcommands" -a list -d "list the logger's sessions"
complete -c kartsync -n "not __fish_seen_subcommand_from $subcommands" -a download -d 'download the named sessions'
complete -c kartsync -n "not __fish_seen_subcommand_from $subcommands" -a save-new -d 'save every session not saved yet'
complete -c kartsync -n "not __fish_seen_subcommand_from $subcommands" -a watch -d 'save new sessions each time the logger comes back'
complete -c kartsync -n '__fish_seen_subcommand_from serve' -l port -x -d 'the port on 127.0.0.1'
complete -c kartsync -n '__fish_seen_subcommand_from diagnose' -l save -x -a '(__fish_complete_directories)' -d 'where the report goes'
complete -c kartsync -n '__fish_seen_subcommand_from list download save-new watch diagnose' -l json -d 'the result as JSON'
complete -c kartsync -n '__fish_seen_subcommand_from download save-new watch' -l to -x -a '(__fish_complete_directories)' -d 'where the sessions go'
complete -c kartsync -n '__fish_seen_subcommand_from watch' -l interval -x -d 'how often to look for the logger'
complete -c kartsync -n '__fish_seen_subcommand_from download' -a '(__kartsync_sessions)' -d session
