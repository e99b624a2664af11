#include "term/shell/ShellIntegration.hpp"

namespace welmo::ShellIntegration {
namespace {

// Single quotes hold any text for the shell, the quote itself written as '\''.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Marks and encodings shared by both scripts. The directory mark carries every byte outside the
// unreserved set and "/" as %XX, so no name can end the sequence or start another.
constexpr const char* kSafeBytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._~/-";

} // namespace

std::string zshenvShim() {
    return R"(# Tovik Welmo shell integration: zsh reads this first because ZDOTDIR points here.
# It hands zsh back the owner's own startup files, then loads the marks.
if [[ -n ${TOVIK_ORIG_ZDOTDIR+set} ]]; then
    ZDOTDIR=$TOVIK_ORIG_ZDOTDIR
    unset TOVIK_ORIG_ZDOTDIR
else
    unset ZDOTDIR
fi
if [[ -f ${ZDOTDIR:-$HOME}/.zshenv ]]; then
    source ${ZDOTDIR:-$HOME}/.zshenv
fi
if [[ -o interactive ]]; then
    source )" +
           shellQuoted(directory() + "/zsh/tovik-welmo.zsh") + "\nfi\n";
}

std::string zshScript() {
    return std::string(R"(# Tovik Welmo shell integration for zsh.
# Marks each prompt (OSC 133 A), each command (C) and its status (D), and the directory (OSC 7).
[[ -n $TOVIK_WELMO_INTEGRATION ]] && return
typeset -g TOVIK_WELMO_INTEGRATION=1

_tovik_welmo_encode() {
    emulate -L zsh
    setopt no_multibyte
    local s=$1 c hex
    local -i i
    REPLY=
    if [[ $s != *[^)") +
           kSafeBytes + R"(]* ]]; then
        REPLY=$s
        return
    fi
    for (( i = 1; i <= $#s; i++ )); do
        c=$s[i]
        if [[ $c == [)" +
           kSafeBytes + R"(] ]]; then
            REPLY+=$c
        else
            printf -v hex '%%%02X' "'$c"
            REPLY+=$hex
        fi
    done
}

_tovik_welmo_precmd() {
    local ret=$? host REPLY
    if [[ -n $_tovik_welmo_running ]]; then
        printf '\e]133;D;%s\a' "$ret"
        unset _tovik_welmo_running
    fi
    _tovik_welmo_encode "$HOST"
    host=$REPLY
    _tovik_welmo_encode "$PWD"
    printf '\e]7;file://%s%s\a' "$host" "$REPLY"
    printf '\e]133;A\a'
}

_tovik_welmo_preexec() {
    local cmd=${1[1,200]}
    cmd=${cmd//\%/%25}
    cmd=${cmd//;/%3B}
    cmd=${cmd//$'\n'/%0A}
    cmd=${cmd//$'\a'/%07}
    cmd=${cmd//$'\e'/%1B}
    printf '\e]133;C;cmdline_url=%s\a' "$cmd"
    typeset -g _tovik_welmo_running=1
}

autoload -Uz add-zsh-hook
add-zsh-hook precmd _tovik_welmo_precmd
add-zsh-hook preexec _tovik_welmo_preexec
)";
}

std::string bashScript() {
    return std::string(R"(# Tovik Welmo shell integration for bash, loaded with --init-file.
# Marks each prompt (OSC 133 A), each command (C) and its status (D), and the directory (OSC 7).
if [[ -n "${TOVIK_WELMO_LOGIN-}" ]]; then
    unset TOVIK_WELMO_LOGIN
    if [[ -f /etc/profile ]]; then
        . /etc/profile
    fi
    if [[ -f ~/.bash_profile ]]; then
        . ~/.bash_profile
    elif [[ -f ~/.bash_login ]]; then
        . ~/.bash_login
    elif [[ -f ~/.profile ]]; then
        . ~/.profile
    fi
elif [[ -f ~/.bashrc ]]; then
    . ~/.bashrc
fi

if [[ -z "${TOVIK_WELMO_INTEGRATION-}" ]]; then
    TOVIK_WELMO_INTEGRATION=1

    _tovik_welmo_encode() {
        local LC_ALL=C s=$1 c hex
        local -i i
        _tovik_welmo_encoded=
        if [[ $s != *[^)") +
           kSafeBytes + R"(]* ]]; then
            _tovik_welmo_encoded=$s
            return
        fi
        for (( i = 0; i < ${#s}; i++ )); do
            c=${s:i:1}
            if [[ $c == [)" +
           kSafeBytes + R"(] ]]; then
                _tovik_welmo_encoded+=$c
            else
                printf -v hex '%%%02X' "'$c"
                _tovik_welmo_encoded+=$hex
            fi
        done
    }

    _tovik_welmo_precmd() {
        local host
        if [[ -n "${_tovik_welmo_running-}" ]]; then
            printf '\e]133;D;%s\a' "$_tovik_welmo_status"
            _tovik_welmo_running=
        fi
        _tovik_welmo_encode "$HOSTNAME"
        host=$_tovik_welmo_encoded
        _tovik_welmo_encode "$PWD"
        printf '\e]7;file://%s%s\a' "$host" "$_tovik_welmo_encoded"
        printf '\e]133;A\a'
        _tovik_welmo_prompt=1
    }

    _tovik_welmo_preexec() {
        [[ -n "${_tovik_welmo_prompt-}" ]] || return
        _tovik_welmo_prompt=
        # After an empty line only the prompt command runs, and this script's part comes first.
        [[ $BASH_COMMAND == _tovik_welmo_keep_status* ]] && return
        local cmd=${BASH_COMMAND:0:200}
        cmd=${cmd//\%/%25}
        cmd=${cmd//;/%3B}
        cmd=${cmd//$'\n'/%0A}
        cmd=${cmd//$'\a'/%07}
        cmd=${cmd//$'\e'/%1B}
        printf '\e]133;C;cmdline_url=%s\a' "$cmd"
        _tovik_welmo_running=1
    }

    _tovik_welmo_keep_status() {
        _tovik_welmo_status=$1
    }

    trap '_tovik_welmo_preexec' DEBUG
    PROMPT_COMMAND="_tovik_welmo_keep_status \$?${PROMPT_COMMAND:+; $PROMPT_COMMAND}; _tovik_welmo_precmd"
fi
)";
}

} // namespace welmo::ShellIntegration
