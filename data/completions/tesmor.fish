# fish completion for tesmor

# The saved sites' names, only when the vault opens without asking: setsid leaves the command
# without a terminal to ask on, and --if-unlocked keeps a locked tray application from asking.
function __tesmor_sites
    setsid -w tesmor sites list --json --if-unlocked </dev/null 2>/dev/null |
        string match -ra '"name":"[^"\\\\]*"' | string replace -r '^"name":"(.*)"$' '$1'
end

# The words after "tesmor", without the one being completed.
function __tesmor_args
    set -l words (commandline -opc)
    set -e words[1]
    printf '%s\n' $words
end

# True when the words so far are exactly the given ones.
function __tesmor_after
    set -l words (__tesmor_args)
    test "$words" = "$argv"
end

# True when the remote command has its site and stands at its operation's name (or, with
# "operation NAME", at that operation's arguments).
function __tesmor_remote_at
    set -l words (__tesmor_args)
    test "$words[1]" = remote; or return 1
    set -l at 3
    test "$words[2]" = --site-file; and set at 4
    if test (count $argv) -eq 0
        test (count $words) -eq (math $at - 1)
    else
        test "$words[$at]" = "$argv[1]"
    end
end

complete -c tesmor -f
complete -c tesmor -n '__tesmor_after ""' -l help -d 'this text'
complete -c tesmor -n '__tesmor_after ""' -l version -d 'the version'
complete -c tesmor -n '__tesmor_after ""' -a history -d 'the clipboard history'
complete -c tesmor -n '__tesmor_after ""' -a sites -d 'the saved storage sites'
complete -c tesmor -n '__tesmor_after ""' -a uploaders -d 'the custom uploaders'
complete -c tesmor -n '__tesmor_after ""' -a toggle -d 'open or close the clipboard overlay'
complete -c tesmor -n '__tesmor_after ""' -a capture -d 'capture the screen and upload it'
complete -c tesmor -n '__tesmor_after ""' -a files -d 'open the file browser'
complete -c tesmor -n '__tesmor_after ""' -a settings -d 'open the settings window'
complete -c tesmor -n '__tesmor_after ""' -a quit -d 'quit the running Tesmor'
complete -c tesmor -n '__tesmor_after ""' -a remote -d 'one operation on a saved site'

complete -c tesmor -n '__tesmor_after history' -a 'list add pin unpin clear'
complete -c tesmor -n '__tesmor_after history list' -l json
complete -c tesmor -n '__tesmor_after history clear' -l all
complete -c tesmor -n '__tesmor_after sites' -a 'list add remove'
complete -c tesmor -n 'string match -q "sites list*" -- (string join " " (__tesmor_args))' -l json -l if-unlocked
complete -c tesmor -n '__tesmor_after uploaders' -a 'import list remove'
complete -c tesmor -n '__tesmor_after uploaders import' -F
complete -c tesmor -n '__tesmor_after uploaders list' -l json
complete -c tesmor -n 'test (__tesmor_args)[1] = capture' -l region -l screen -l window
complete -c tesmor -n 'test (__tesmor_args)[1] = capture' -l delay -x

complete -c tesmor -n '__tesmor_after remote' -a '(__tesmor_sites)'
complete -c tesmor -n '__tesmor_after remote' -l site-file -r -F
complete -c tesmor -n '__tesmor_remote_at' -a 'ls get put rm mkdir mv chmod link'
# Remote paths are left to the user; local ones are files.
complete -c tesmor -n '__tesmor_remote_at ls' -l json
complete -c tesmor -n '__tesmor_remote_at get' -s r -l overwrite -l skip-existing -l continue -F
complete -c tesmor -n '__tesmor_remote_at put' -s r -l overwrite -l skip-existing -l continue -F
complete -c tesmor -n '__tesmor_remote_at rm' -s r -l dir
complete -c tesmor -n '__tesmor_remote_at link' -l expires -x -a '30m 12h 7d'
