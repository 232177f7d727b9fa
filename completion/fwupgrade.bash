# SPDX-License-Identifier: MIT
# bash completion for the workstation tools: fwpack, fwinfo, fwsim and
# fwpicture, and the device's fw_upgrader. Installed once per command under
# share/bash-completion/completions, where bash-completion looks a
# command's completion up by its name; each copy defines all five.

# Completes files (or, with -d, directories) for the current word.
_fwupgrade_files() {
    local IFS=$'\n' kind=-f
    [ "${1:-}" = -d ] && kind=-d
    COMPREPLY=($(compgen "$kind" -- "${COMP_WORDS[COMP_CWORD]}"))
    compopt -o filenames 2>/dev/null
    return 0
}

# Completes one of the words given.
_fwupgrade_words() {
    COMPREPLY=($(compgen -W "$1" -- "${COMP_WORDS[COMP_CWORD]}"))
}

_fwpack() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -o | --output | --manifest | --imagetab | --sign | --password-file) _fwupgrade_files; return ;;
        --magic) _fwupgrade_words "ZEF KLV3"; return ;;
        --password-env) COMPREPLY=($(compgen -e -- "$cur")); return ;;
        --user | --proj | --date | --trusted-comment | --security-version) COMPREPLY=(); return ;;
    esac
    if [[ $cur == -* ]]; then
        _fwupgrade_words "-o --output --magic --user --proj --date --manifest --imagetab --sign --security-version --trusted-comment --password-file --password-env -h --help --version"
    else
        _fwupgrade_files
    fi
}

_fwinfo() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --project) COMPREPLY=(); return ;;
        --device) _fwupgrade_files -d; return ;;
        --key) _fwupgrade_files; return ;;
    esac
    if [[ $cur == -* ]]; then
        _fwupgrade_words "--project --crc --no-progress --progress --device --json --key -h --help --version"
    else
        _fwupgrade_files
    fi
}

_fwpicture() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    if [ "$COMP_CWORD" -eq 1 ]; then
        _fwupgrade_words "to-raw to-png --help --version"
        return
    fi
    case $prev in
        --order) _fwupgrade_words "bgra rgba argb abgr"; return ;;
    esac
    if [[ $cur == -* ]]; then
        _fwupgrade_words "--order --keep-alpha -h --help"
    else
        _fwupgrade_files
    fi
}

# fwsim upgrade --compress P=M: P a raw or ext4 partition of the layout
# (--layout, emmc by default; the NAND layout has none), then M.
_fwsim_compress() {
    local cur=${COMP_WORDS[COMP_CWORD]} layout=emmc i parts=
    for ((i = 1; i < COMP_CWORD; i++)); do
        [ "${COMP_WORDS[i]}" = --layout ] && layout=${COMP_WORDS[i+1]:-emmc}
    done
    [ "$layout" = emmc ] && parts="bootloader uImage platform snapshot pcache opt"
    if [[ $cur == *=* ]]; then
        _fwupgrade_words "${cur%%=*}=gzip ${cur%%=*}=lzo"
    else
        local words= p
        for p in $parts; do words="$words $p="; done
        _fwupgrade_words "$words"
        compopt -o nospace 2>/dev/null
    fi
    return 0
}

_fwsim() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local command=${COMP_WORDS[1]}
    if [ "$COMP_CWORD" -eq 1 ]; then
        _fwupgrade_words "recovery upgrade sweep judge imagetab --list-layouts --help --version"
        return
    fi
    if [ "$command" = sweep ] && [ "$COMP_CWORD" -eq 2 ]; then
        _fwupgrade_words "upgrade recovery resume"
        return
    fi
    # --compress P=M where bash breaks the word at '=' (its default): the
    # words are then "--compress" "P" "=" and M.
    if [ "$COMP_CWORD" -ge 3 ] && [ "$prev" = = ] && [ "${COMP_WORDS[COMP_CWORD-3]}" = --compress ]; then
        _fwupgrade_words "gzip lzo"
        return
    fi
    if [ "$cur" = = ] && [ "${COMP_WORDS[COMP_CWORD-2]}" = --compress ]; then
        COMPREPLY=(gzip lzo)
        return
    fi
    # The faults each command takes (fwsim --help).
    local faults="card-unmountable short-package short-package= no-imagetab fail= swap-package= time-limit="
    # A sweep takes those of what it sweeps.
    local swept=$command
    [ "$command" = sweep ] && swept=${COMP_WORDS[2]:-}
    case $swept in
        recovery) faults="$faults no-card card-late= pin-stuck boot0-missing boot0-unreadable" ;;
        upgrade) faults="$faults boot0-missing boot0-unreadable unmountable=" ;;
        resume) faults="$faults boot0-missing boot0-unreadable" ;;
    esac
    case $prev in
        # The simulated devices, as the program itself lists them.
        --layout) _fwupgrade_words "$("${COMP_WORDS[0]}" --list-layouts 2>/dev/null)"; return ;;
        --root | --pictures | --on | --before) _fwupgrade_files -d; return ;;
        --picture-png | --picture | --json | --trust | --package) _fwupgrade_files; return ;;
        # The boot model's outcomes (fwsim --help).
        --fail-on) _fwupgrade_words "old new mixed recoverable unrecoverable bricked"; return ;;
        --picture-order) _fwupgrade_words "bgra rgba argb abgr"; return ;;
        --fault)
            _fwupgrade_words "$faults"
            [[ ${COMPREPLY[0]:-} == *= ]] && compopt -o nospace 2>/dev/null
            return
            ;;
        --compress) _fwsim_compress; return ;;
        --nand-tear) _fwupgrade_words "unreadable prefix"; return ;;
        --emmc-tear) _fwupgrade_words "sector unreadable"; return ;;
        --recovery-kernel) _fwupgrade_words "separate shared"; return ;;
        --arg | --project | --cut | --min-version | --tears | --jobs) COMPREPLY=(); return ;;
    esac
    if [[ $cur == -* ]]; then
        case $command in
            recovery) _fwupgrade_words "--layout --root --on --fault --arg --pictures --picture-order --picture-png --cut --json --trust --min-version --nand-tear --emmc-tear --recovery-kernel --help" ;;
            upgrade) _fwupgrade_words "--layout --root --fault --project --compress --pictures --picture-order --cut --json --trust --min-version --nand-tear --emmc-tear --recovery-kernel --help" ;;
            sweep)
                local options="--layout --torn --tears --json --picture --fail-on --jobs --fault --project --compress --trust --min-version --nand-tear --emmc-tear --recovery-kernel"
                [ "$swept" = resume ] && options="--cut $options"
                _fwupgrade_words "$options"
                ;;
            judge) _fwupgrade_words "--layout --before --package --recovery --json" ;;
            imagetab) _fwupgrade_words "--layout" ;;
        esac
    elif [ "$command" = judge ]; then
        _fwupgrade_files -d
    elif [ "$command" != imagetab ]; then
        _fwupgrade_files
    fi
}

_fw_upgrader() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --project) COMPREPLY=(); return ;;
    esac
    if [[ $cur == -* ]]; then
        _fwupgrade_words "--project --check -h --help --version"
    else
        _fwupgrade_files
    fi
}

complete -F _fwpack fwpack
complete -F _fwinfo fwinfo
complete -F _fwpicture fwpicture
complete -F _fwsim fwsim
complete -F _fw_upgrader fw_upgrader
