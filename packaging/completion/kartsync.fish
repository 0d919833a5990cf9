# fish completion for kartsync: subcommands, their options, folders, and
# session names for download, asked of the logger with a short time limit.

# KARTSYNC_COMPLETION_TIMEOUT_MS sets the limit for each message (1000 ms);
# the whole lookup gets a second more. The logger's address and keepalive port
# typed on the line (--device, --keepalive-port) go along, so that the names
# come from the logger that the command will talk to.
function __kartsync_sessions
    set -l limit 1000
    string match -qr '^[0-9]+$' -- "$KARTSYNC_COMPLETION_TIMEOUT_MS"; and set limit $KARTSYNC_COMPLETION_TIMEOUT_MS
    set -l link
    set -l words (commandline -opc)
    set -e words[1]
    while set -q words[1]
        switch $words[1]
            case --device --keepalive-port
                set -q words[2]; and set -a link $words[1] $words[2]
                set -e words[1]
            case '--device=*' '--keepalive-port=*'
                set -a link $words[1]
            case --
                break
        end
        set -e words[1]
    end
    KARTSYNC_ATTEMPTS=1 KARTSYNC_TIMEOUT_MS=$limit timeout (math "floor($limit / 1000) + 1") kartsync -q $link list 2>/dev/null | awk 'NR > 1 && $1 != "" { print $1 }'
end

# True while no word but options and their values follows kartsync: the
# subcommand is due. A word that is no subcommand ends the offer too.
function __kartsync_wants_subcommand
    set -l words (commandline -opc)
    set -e words[1]
    while set -q words[1]
        switch $words[1]
            case --device --keepalive-port --attempts --timeout
                set -e words[1]
            case '-*'
            case '*'
                return 1
        end
        set -e words[1]
    end
end

complete -c kartsync -f
complete -c kartsync -s q -l quiet -d 'say only what went wrong'
complete -c kartsync -s v -l verbose -d 'the log with debug lines on standard error'
complete -c kartsync -l no-sandbox -d 'run unprotected, for debugging'
complete -c kartsync -l device -x -d "the logger's address"
complete -c kartsync -l keepalive-port -x -d "the logger's UDP keepalive port"
complete -c kartsync -l attempts -x -d 'attempts per request'
complete -c kartsync -l timeout -x -d 'limit for one message or reply, in seconds'
complete -c kartsync -s h -l help -d 'print the help and exit'
complete -c kartsync -n __kartsync_wants_subcommand -l version -d 'print the version and exit'
complete -c kartsync -n __kartsync_wants_subcommand -a serve -d 'run the bridge in the foreground'
complete -c kartsync -n __kartsync_wants_subcommand -a diagnose -d 'check the connection and save a report'
complete -c kartsync -n __kartsync_wants_subcommand -a list -d "list the logger's sessions"
complete -c kartsync -n __kartsync_wants_subcommand -a download -d 'download the named sessions'
complete -c kartsync -n __kartsync_wants_subcommand -a save-new -d 'save every session not saved yet'
complete -c kartsync -n __kartsync_wants_subcommand -a watch -d 'save new sessions each time the logger comes back'
complete -c kartsync -n __kartsync_wants_subcommand -a wifi -d "list the loggers' Wi-Fi networks in range"
complete -c kartsync -n __kartsync_wants_subcommand -a join -d "join a logger's Wi-Fi network"
complete -c kartsync -n __kartsync_wants_subcommand -a leave -d 'go back to the network active before the join'
complete -c kartsync -n '__fish_seen_subcommand_from serve' -l port -x -d 'the port on 127.0.0.1'
complete -c kartsync -n '__fish_seen_subcommand_from diagnose' -l save -x -a '(__fish_complete_directories)' -d 'where the report goes'
complete -c kartsync -n '__fish_seen_subcommand_from list download save-new watch diagnose wifi' -l json -d 'the result as JSON'
complete -c kartsync -n '__fish_seen_subcommand_from save-new watch' -l join -d "join the logger's Wi-Fi, go back after"
complete -c kartsync -n '__fish_seen_subcommand_from download save-new watch' -l to -x -a '(__fish_complete_directories)' -d 'where the sessions go'
complete -c kartsync -n '__fish_seen_subcommand_from watch' -l interval -x -d 'how often to look for the logger'
complete -c kartsync -n '__fish_seen_subcommand_from download' -a '(__kartsync_sessions)' -d session
