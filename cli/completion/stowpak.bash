# bash completion for stowpak: commands, each command's options (read from
# its own --help, so that they never disagree with the tool), the values of
# --mode, files for ARCHIVE and NAME, directories for --to, and the stored
# names of the archive for the MEMBER arguments of restore and compare.

_stowpak() {
    local cur prev cword
    local -a words
    if declare -F _init_completion >/dev/null; then
        _init_completion -n = || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
    fi
    local tool=${words[0]}
    local IFS=$'\n'

    # The command: the first word that is no option.
    local cmd="" i=1
    while ((i < cword)); do
        case ${words[i]} in
            -*) ;;
            *) cmd=${words[i]}; break ;;
        esac
        ((i++))
    done
    if [[ -z $cmd ]]; then
        COMPREPLY=($(compgen -W $'backup\nrestore\nlist\ntest\ncompare\ntitle\ncompress\ndecompress\n--help\n--version' -- "$cur"))
        return
    fi

    case $prev in
        --mode)
            COMPREPLY=($(compgen -W $'all\nno-overwrite\nnewer\nexisting\nexisting-newer' -- "$cur"))
            return ;;
        --to)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        -T | --files-from | -X | --exclude-from)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --title | --volume-size | --threads | --exclude | --exclude-if-present)
            return ;;
    esac

    if [[ $cur == -* ]]; then
        local options
        options=$("$tool" "$cmd" --help 2>/dev/null | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n')
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # The archive: the first word after the command that is no option nor
    # an option's value.
    local archive="" j=$((i + 1))
    while ((j < cword)); do
        case ${words[j]} in
            --mode | --to | -T | --files-from | -X | --exclude-from | --title | --volume-size | --threads | \
                --exclude | --exclude-if-present) ((j++)) ;;
            -*) ;;
            *) archive=${words[j]}; break ;;
        esac
        ((j++))
    done
    if [[ -n $archive && ($cmd == restore || $cmd == compare) ]]; then
        local names
        names=$("$tool" list -- "${archive/#\~/$HOME}" 2>/dev/null)
        COMPREPLY=($(compgen -W "$names" -- "$cur"))
        # Inserted as the shell must read them: a space stays in the name.
        local k
        for k in "${!COMPREPLY[@]}"; do COMPREPLY[k]=$(printf '%q' "${COMPREPLY[k]}"); done
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
}

complete -F _stowpak stowpak
