# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Bash completion for kiplo-pack: its commands, each command's options and their values.
# Needs nothing from the bash-completion package, so that sourcing it by hand works too.

_kiplo_pack_options()
{
    local common="-q --quiet -h --help --help-all -v --version"
    case $1 in
        create)
            echo "-o --output --mode --version-name --version-number --config --exec --args" \
                "--mtime --no-atime --verbose --no-trailer --sign --keep-modes --open-modes --jobs --level" \
                "--single-stream $common"
            ;;
        append) echo "-o --output $common" ;;
        verify) echo "--key $common" ;;
        list) echo "-l --long $common" ;;
        extract | keygen) echo "$common" ;;
        sign) echo "--key $common" ;;
    esac
}

# Options whose value is the next word.
_kiplo_pack_takes_value()
{
    case $1 in
        -o | --output | --mode | --version-name | --version-number | --config | --exec | --args | \
            --mtime | --key | --sign | --jobs | --level)
            return 0
            ;;
    esac
    return 1
}

_kiplo_pack_files()
{
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen "$1" -- "$2")
}

_kiplo_pack()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        local commands="create append list verify extract keygen sign -h --help -v --version"
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        return 0
    fi
    local command=${COMP_WORDS[1]}
    local options
    options=$(_kiplo_pack_options "$command")
    [[ -n $options ]] || return 0

    # "--mode=te" arrives as "--mode", "=", "te".
    if [[ $prev == "=" ]] && ((COMP_CWORD >= 3)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == "=" ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=
    fi
    case $prev in
        --mode)
            mapfile -t COMPREPLY < <(compgen -W "install temp" -- "$cur")
            return 0
            ;;
        -o | --output | --exec | --config | --key | --sign)
            _kiplo_pack_files -f "$cur"
            return 0
            ;;
        --level)
            mapfile -t COMPREPLY < <(compgen -W "1 2 3 4 5 6 7 8 9" -- "$cur")
            return 0
            ;;
        --version-name | --version-number | --args | --mtime | --jobs)
            return 0
            ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return 0
    fi

    # Which argument this is, options and their values skipped.
    local i word positional=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            _kiplo_pack_takes_value "$word" && [[ ${COMP_WORDS[i + 1]} != "=" ]] && ((i++))
        elif [[ $word == "=" ]]; then
            ((i++))
        else
            ((positional++))
        fi
    done
    if [[ $command == extract ]] && ((positional == 1)); then
        _kiplo_pack_files -d "$cur"
    else
        _kiplo_pack_files -f "$cur"
    fi
    return 0
}

complete -F _kiplo_pack kiplo-pack
