#!/usr/bin/env zsh
# Completes command lines as an interactive zsh does, with the completion
# system and the functions in COMPLETION_DIR (without it, the ones zsh finds
# where it looks by itself, as after installing): each line of standard input
# is typed into a zsh on a terminal of its own and followed by a Tab. Prints,
# for each line, the words that the completion offered, sorted, on one line.
#
# Usage: zsh_complete.zsh [COMPLETION_DIR] < LINES
emulate -L zsh
zmodload zsh/zpty

completion_dir=${1:+${1:A}}
offered=$(mktemp)
trap 'zpty -d typist 2>/dev/null; rm -f $offered' EXIT

# The prompt shows once the line editor reads the terminal itself. Until then
# the terminal edits the line as a plain terminal does, where the Ctrl-U
# below would erase what was typed before the shell ever saw its Tab.
ready='<zle-ready> '
zpty typist PS1=${(q)ready} zsh -f -i

# Reads the terminal until `marker` shows and `then` after it, for at most a
# minute: longer than any session lookup that a completion makes.
await() {
  local marker=$1 then=$2 text= chunk tries=0
  while [[ $text != *$marker*$then* ]]; do
    chunk=
    if ! zpty -r -t typist chunk; then
      (( ++tries > 3000 )) && { print -u2 "zsh_complete: no $marker from the shell"; exit 1; }
      sleep 0.02
    fi
    text+=$chunk
  done
}

# Runs one command in the typist's shell and waits for it to finish and for
# the prompt after it, so that what is typed next goes to the line editor.
# The marker is made by the shell, so that the echo of the typed command does
# not count.
step=0
run() {
  (( ++step ))
  zpty -w typist "$1; print -r -- done\$(( $step + 0 ))"
  await "done$step" "$ready"
}

[[ -n $completion_dir ]] && run "fpath=(${(q)completion_dir} \$fpath)"
run "autoload -Uz compinit; compinit -u -D"
# Every word that a completion function adds and that fits what is typed
# goes to the file as well; the completion system's own inner calls (-O, -A,
# -D) pass through.
run "compadd() {
  if [[ \" \$* \" == *' -'[OAD]' '* ]]; then builtin compadd \"\$@\"; return; fi
  local -a fitting; builtin compadd -O fitting \"\$@\"; print -rl -- \$fitting >> ${(q)offered}
  builtin compadd \"\$@\"
}"

while IFS= read -r line; do
  : >| $offered
  zpty -w -n typist "$line"$'\t'
  zpty -w -n typist $'\x15'  # Ctrl-U: the line is not run
  run true
  print -r -- ${(j: :)${(fou)"$(<$offered)"}}
done
