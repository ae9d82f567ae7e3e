# bash completion for tesmor                                 -*- shell-script -*-

# The saved sites' names, only when the vault opens without asking: setsid leaves the command
# without a terminal to ask on, and --if-unlocked keeps a locked tray application from asking.
_tesmor_sites()
{
    setsid -w tesmor sites list --json --if-unlocked </dev/null 2>/dev/null |
        grep -o '"name":"[^"\\]*"' | sed -e 's/^"name":"//' -e 's/"$//'
}

_tesmor()
{
    local cur prev words cword
    _init_completion || return

    local commands="history sites uploaders toggle capture files settings quit remote --help --version"
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi

    local args=$((cword - 2))
    case ${words[1]} in
    history)
        case $args in
        0) COMPREPLY=($(compgen -W "list add pin unpin clear" -- "$cur")) ;;
        1)
            case ${words[2]} in
            list) COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
            clear) COMPREPLY=($(compgen -W "--all" -- "$cur")) ;;
            esac
            ;;
        esac
        ;;
    sites)
        case $args in
        0) COMPREPLY=($(compgen -W "list add remove" -- "$cur")) ;;
        *) [[ ${words[2]} == list ]] && COMPREPLY=($(compgen -W "--json --if-unlocked" -- "$cur")) ;;
        esac
        ;;
    uploaders)
        case $args in
        0) COMPREPLY=($(compgen -W "import list remove" -- "$cur")) ;;
        1)
            case ${words[2]} in
            import) _filedir ;;
            list) COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
            esac
            ;;
        esac
        ;;
    capture)
        if [[ $prev == --delay ]]; then
            return
        fi
        COMPREPLY=($(compgen -W "--region --screen --window --delay" -- "$cur"))
        ;;
    remote)
        _tesmor_remote
        ;;
    esac
}

# remote (SITE | --site-file FILE) OPERATION ARGS: remote paths are left to the user.
_tesmor_remote()
{
    local at=2
    if ((cword == at)); then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--site-file" -- "$cur"))
        else
            local name
            while IFS= read -r name; do
                [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
            done < <(_tesmor_sites)
        fi
        return
    fi
    if [[ ${words[at]} == --site-file ]]; then
        if ((cword == at + 1)); then
            _filedir
            return
        fi
        ((at++))
    fi
    ((at++))
    if ((cword == at)); then
        COMPREPLY=($(compgen -W "ls get put rm mkdir mv chmod link" -- "$cur"))
        return
    fi
    local operation=${words[at]} argument=$((cword - at))
    if [[ $cur == -* ]]; then
        case $operation in
        ls) COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
        get | put) COMPREPLY=($(compgen -W "-r --overwrite --skip-existing --continue" -- "$cur")) ;;
        rm) COMPREPLY=($(compgen -W "--dir -r" -- "$cur")) ;;
        link) COMPREPLY=($(compgen -W "--expires" -- "$cur")) ;;
        esac
        return
    fi
    case $operation in
    get) ((argument == 2)) && _filedir ;;
    put) ((argument == 1)) && _filedir ;;
    esac
}

complete -F _tesmor tesmor
