#include "core/apps/TrashRemoval.hpp"

#include "platform/Remover.hpp"
#include "platform/Trash.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace welmo::Uninstall {

namespace {

// The move itself; the path of the trashed copy.
std::string trashed(const std::string& path) {
    try {
        return platform::trash()->moveToTrash(path);
    } catch (const std::system_error& e) {
        throw RemovalError(e.what(), kPosixDomain, e.code().value());
    }
}

// The trashed copy and then its ".trashinfo"; false when the copy could not be removed whole.
bool removeTrashedCopy(const std::string& copy) {
    // Through the remover: a link planted inside the copy is removed, never followed.
    if (platform::remover()->removeTree(copy)) {
        return false;
    }
    // ".../files/NAME" is described by ".../info/NAME.trashinfo".
    auto slash = copy.rfind('/');
    std::string filesFolder = copy.substr(0, slash);
    std::string trash = filesFolder.substr(0, filesFolder.rfind('/'));
    ::unlink((trash + "/info/" + copy.substr(slash + 1) + ".trashinfo").c_str());
    return true;
}

} // namespace

void moveToTrash(const std::string& path) {
    trashed(path);
}

bool trashThenDelete(const std::string& path) {
    std::string copy;
    try {
        copy = trashed(path);
    } catch (const RemovalError&) {
        moveToTrash(path); // once more; its error is the one reported
        return false;
    }
    return removeTrashedCopy(copy);
}

Remover trashRemover() {
    return [](const std::string& path) {
        moveToTrash(path);
        return false;
    };
}

Remover deleteNowRemover() {
    return [](const std::string& path) { return trashThenDelete(path); };
}

Remover chooseRemover(const std::optional<Remover>& given, bool deleteNow) {
    if (given && *given) {
        return *given;
    }
    return deleteNow ? deleteNowRemover() : trashRemover();
}

Failure::Kind failureKind(const RemovalError& error, const std::string& path) {
    int posix = 0;
    if (error.domain == kPosixDomain) {
        posix = error.code;
    } else if (error.underlying && error.underlying->domain == kPosixDomain) {
        posix = error.underlying->code;
    }
    if (posix != EACCES && posix != EPERM) {
        return Failure::Kind::other;
    }
    bool container = path.find("/Library/Containers/") != std::string::npos ||
                     path.find("/Library/Group Containers/") != std::string::npos;
    return container ? Failure::Kind::protected_ : Failure::Kind::permission;
}

} // namespace welmo::Uninstall
