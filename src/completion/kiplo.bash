# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Bash completion for the installer's own options, for `kiplo` and for an installer by any
# other name: `complete -F _kiplo ./MyAppSetup`. After `--` the words are the package's
# program's own: file names only. Needs nothing from the bash-completion package.

_kiplo_options="--info --list -l --long --check --target --noexec --show-output -q --quiet -h --help \
--version --"

_kiplo()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == "--target" ]]; then
            ((i++))
        elif [[ ${COMP_WORDS[i]} == "--" ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
        fi
    done
    # "--target=dir" arrives as "--target", "=", "dir".
    if [[ $prev == "=" ]] && ((COMP_CWORD >= 2)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == "=" ]]; then
        cur=
    fi
    if [[ $prev == "--target" ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return 0
    fi
    mapfile -t COMPREPLY < <(compgen -W "$_kiplo_options" -- "$cur")
    return 0
}

complete -F _kiplo kiplo
