#pragma once
// Installing the helper as a systemd unit, run as root through pkexec. The unit runs a binary that
// only root can change: the one running, when it already lies in such a place, else a copy of it
// in a root-owned folder.

#include <cstdio>
#include <optional>
#include <string>
#include <sys/types.h>

namespace welmo::fanhelper {

// Why root must not run this file as a service, or nothing when it may: a regular file of root's,
// writable by no one else, in folders up to "/" that are all root's and writable by no one else,
// with a plain path that a unit's command line holds without quoting.
std::optional<std::string> untrustedProgram(const std::string& path);

// The unit's text for this program and the user it serves.
std::string unitText(const std::string& program, uid_t owner);

// The user pkexec (or sudo) ran the installer for, from the environment those set.
std::optional<uid_t> requestingUser();

struct InstallPaths {
    std::string unitFolder = "/etc/systemd/system";
    std::string systemctl = "/usr/bin/systemctl";
};

// Each gives 0, or prints "error: …" and gives 1.
int install(FILE* out, FILE* err, const InstallPaths& paths = {});
int uninstall(FILE* out, FILE* err, const InstallPaths& paths = {});
int enable(FILE* out, FILE* err, const InstallPaths& paths = {});

} // namespace welmo::fanhelper
