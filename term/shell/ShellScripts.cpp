/*
 * Builds the texts of the three scripts that install writes: a zsh .zshenv shim, a zsh script and
 * a bash init file. Both shell scripts are put together from shared fragments (the encoder body,
 * the command mark and the prompt marks), each indented to sit inside that shell's functions.
 * Before a command runs, a hook sends OSC 133 C with the command line. Before each prompt, another
 * hook sends D with the last status when a command ran, then OSC 7 with host and directory, then
 * A. TOVIK_WELMO_INTEGRATION stops a second load from adding the hooks twice.
 */
#include "term/shell/ShellIntegration.hpp"

namespace welmo::ShellIntegration {
namespace {

// Single quotes hold any text for the shell, the quote itself written as '\''.
std::string shellQuoted(const std::string& text) {
    // For example, it's becomes 'it'\''s', one word to the shell.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Closes the quote, adds an escaped quote, then reopens the quote.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Every line of `text` moved right by `spaces`.
std::string indented(const std::string& text, int spaces) {
    std::string out;
    std::string pad(size_t(spaces), ' ');
    // Each pass copies one line together with its newline, so the last line is padded even without
    // a newline, and empty text stays empty.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        out += pad + text.substr(at, end - at);
        at = end;
    }
    return out;
}

// What both shells run alike. The directory mark carries every byte outside the unreserved set
// and "/" as %XX, so no name can end the sequence or start another; the caller makes the
// function see bytes, not characters. The result is in REPLY.
std::string encodeBody() {
    // This set is spliced into shell bracket patterns; "-" stands last so it stays a literal
    // rather than forming a range.
    const std::string safe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._~/-";
    // The first test skips the loop when no character falls outside the set, so "/home/me" comes
    // back as is. printf with "'$c" prints the character's code, so a space becomes %20.
    return R"(local s=$1 c hex
local -i i
REPLY=
if [[ $s != *[^)" +
           safe + R"(]* ]]; then
    REPLY=$s
    return
fi
for (( i = 0; i < ${#s}; i++ )); do
    c=${s:$i:1}
    if [[ $c == [)" +
           safe + R"(] ]]; then
        REPLY+=$c
    else
        printf -v hex '%%%02X' "'$c"
        REPLY+=$hex
    fi
done
)";
}

// The command line in `cmd`, cut to 200 characters before, goes out in the C mark.
const char* const kCommandMark = R"(cmd=${cmd//\%/%25}
cmd=${cmd//;/%3B}
cmd=${cmd//$'\n'/%0A}
cmd=${cmd//$'\a'/%07}
cmd=${cmd//$'\e'/%1B}
printf '\e]133;C;cmdline_url=%s\a' "$cmd"
)";

// The directory and prompt marks, the host name in `host`.
const char* const kPromptMarks = R"(_tovik_welmo_encode "$host"
host=$REPLY
_tovik_welmo_encode "$PWD"
printf '\e]7;file://%s%s\a' "$host" "$REPLY"
printf '\e]133;A\a'
)";

} // namespace

// The path is quoted because the store folder may hold spaces or quotes. ZDOTDIR is restored
// before the owner's .zshenv runs, so zsh reads its later startup files from the owner's folder;
// the marks load only in interactive shells.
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

// no_multibyte makes ${s:$i:1} step by bytes, so each byte of a multi-byte name gets its own %XX.
// precmd takes $? into ret before any other command can change it.
std::string zshScript() {
    // _tovik_welmo_running is set only by preexec, so no D mark appears at the first prompt or
    // after an empty line; ${1[1,200]} keeps the first 200 characters.
    return R"(# Tovik Welmo shell integration for zsh.
# Marks each prompt (OSC 133 A), each command (C) and its status (D), and the directory (OSC 7).
[[ -n $TOVIK_WELMO_INTEGRATION ]] && return
typeset -g TOVIK_WELMO_INTEGRATION=1

_tovik_welmo_encode() {
    emulate -L zsh
    setopt no_multibyte
)" + indented(encodeBody(), 4) +
           R"(}

_tovik_welmo_precmd() {
    local ret=$? host=$HOST REPLY
    if [[ -n $_tovik_welmo_running ]]; then
        printf '\e]133;D;%s\a' "$ret"
        unset _tovik_welmo_running
    fi
)" + indented(kPromptMarks, 4) +
           R"(}

_tovik_welmo_preexec() {
    local cmd=${1[1,200]}
)" + indented(kCommandMark, 4) +
           R"(    typeset -g _tovik_welmo_running=1
}

autoload -Uz add-zsh-hook
add-zsh-hook precmd _tovik_welmo_precmd
add-zsh-hook preexec _tovik_welmo_preexec
)";
}

// bash run with --init-file skips ~/.bashrc, so the script sources the startup files itself: the
// login files when TOVIK_WELMO_LOGIN is set, and ~/.bashrc otherwise.
std::string bashScript() {
    // The DEBUG trap fires before every simple command, the prompt commands included;
    // _tovik_welmo_prompt lets only the first command after a prompt send C. The rebuilt
    // PROMPT_COMMAND saves $? first, runs the owner's commands, and ends with precmd, so A is the
    // last mark.
    return R"(# Tovik Welmo shell integration for bash, loaded with --init-file.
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
        local LC_ALL=C
)" + indented(encodeBody(), 8) +
           R"(    }

    _tovik_welmo_precmd() {
        local host=$HOSTNAME REPLY
        if [[ -n "${_tovik_welmo_running-}" ]]; then
            printf '\e]133;D;%s\a' "$_tovik_welmo_status"
            _tovik_welmo_running=
        fi
)" + indented(kPromptMarks, 8) +
           R"(        _tovik_welmo_prompt=1
    }

    _tovik_welmo_preexec() {
        [[ -n "${_tovik_welmo_prompt-}" ]] || return
        _tovik_welmo_prompt=
        # After an empty line only the prompt command runs, and this script's part comes first.
        [[ $BASH_COMMAND == _tovik_welmo_keep_status* ]] && return
        local cmd=${BASH_COMMAND:0:200}
)" + indented(kCommandMark, 8) +
           R"(        _tovik_welmo_running=1
    }

    _tovik_welmo_keep_status() {
        _tovik_welmo_status=$1
    }

    trap '_tovik_welmo_preexec' DEBUG
    # The owner's prompt commands, every one of a list, one a line: a command that ends in ";" or
    # "&" would make "; " a syntax error, and a later list entry would run after the prompt mark.
    _tovik_welmo_owner=
    for _tovik_welmo_part in "${PROMPT_COMMAND[@]-}"; do
        if [[ -n $_tovik_welmo_part ]]; then
            _tovik_welmo_owner+=$_tovik_welmo_part$'\n'
        fi
    done
    unset PROMPT_COMMAND _tovik_welmo_part
    PROMPT_COMMAND=$'_tovik_welmo_keep_status $?\n'"$_tovik_welmo_owner"_tovik_welmo_precmd
    unset _tovik_welmo_owner
fi
)";
}

} // namespace welmo::ShellIntegration
