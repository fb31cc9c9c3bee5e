# bash completion for kestrin
_kestrin() {
    local cur prev words cword
    _init_completion || return
    local common="-q --quiet -v --verbose --trace --trace-file --json -h --help"
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "info locate rip verify gui --help --version" -- "$cur"))
        return
    fi
    case $prev in
    -o | --output | --trace-file)
        _filedir
        return
        ;;
    --progress)
        COMPREPLY=($(compgen -W "json" -- "$cur"))
        return
        ;;
    --title | --chapter | --chapters | --audio | --lang | --bitrate | --channels | --port | --listen | --idle-exit)
        return
        ;;
    esac
    local options
    case ${words[1]} in
    info) options="--recursive $common" ;;
    locate) options="--title --chapter $common" ;;
    rip) options="--title --chapters --audio --lang --all-audio -o --output --split-chapters --no-playlist --bitrate --channels
                  --force --keep-both --dry-run --progress --jobs --artist --album --album-artist --date --genre
                  --comment --tag --chapter-names --name --bits --cue --recursive --log --skip-existing
                  $common" ;;
    verify) options="--allow-outside $common" ;;
    gui) options="--port --no-browser --listen --idle-exit -h --help" ;;
    esac
    if [[ $cur == --log=* ]]; then
        cur=${cur#--log=}
        _filedir
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ ${words[1]} == verify ]]; then
        _filedir log
    else
        _filedir -d
    fi
}
complete -F _kestrin kestrin
