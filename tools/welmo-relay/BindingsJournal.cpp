#include "tools/welmo-relay/BindingsJournal.hpp"

#include "platform/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace welmo::relay {

namespace {

// A journal shorter than this is never worth a whole write, however small the table.
constexpr size_t fewLines = 4096;

std::string reason() {
    return errno ? std::strerror(errno) : "cannot write";
}

} // namespace

BindingsJournal::BindingsJournal(const Bindings& read)
    : table_(read), journal_(table_.file().empty() ? "" : Bindings::journalOf(table_.file())) {
    if (journal_.empty()) {
        return;
    }
    if (!platform::pathExists(table_.file())) {
        wholeDue_ = true;
        return;
    }
    if (!platform::pathExists(journal_)) {
        return;
    }
    // Appended to where its last whole line ends; should that fail, the file is written whole first.
    fd_ = ::open(journal_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0 || ::ftruncate(fd_, off_t(read.journalBytes())) != 0 || ::fdatasync(fd_) != 0) {
        wholeDue_ = true;
        return;
    }
    lines_ = read.journalLines();
}

BindingsJournal::~BindingsJournal() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<std::string> BindingsJournal::save(const Bindings::Changes& changes, bool whole) {
    if (journal_.empty()) {
        return std::nullopt;
    }
    table_.apply(changes);
    if (wholeDue_ || (whole && (lines_ > 0 || !changes.empty())) ||
        lines_ + changes.size() > std::max(fewLines, table_.size())) {
        return writeWhole();
    }
    return append(changes);
}

std::optional<std::string> BindingsJournal::writeWhole() {
    auto text = table_.snapshot(true);
    if (auto failure = Bindings::write(table_.file(), *text)) {
        wholeDue_ = true;
        return failure;
    }
    // The journal's changes are in the file now. Were the relay killed before the journal goes, they
    // would be read again on top of it, to the same result.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    ::unlink(journal_.c_str());
    lines_ = 0;
    wholeDue_ = false;
    return std::nullopt;
}

std::optional<std::string> BindingsJournal::append(const Bindings::Changes& changes) {
    if (changes.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& [macID, entry] : changes) {
        text += Bindings::journalLine(macID, entry);
    }
    errno = 0;
    if (fd_ < 0) {
        fd_ = ::open(journal_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            wholeDue_ = true;
            return reason();
        }
        ::fchmod(fd_, 0600);
        // The journal's name must outlive a crash as its lines do.
        std::string folder = journal_.substr(0, journal_.rfind('/') + 1);
        if (int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A part of a line may be in the journal: what follows is written whole instead.
            wholeDue_ = true;
            return reason();
        }
        rest.remove_prefix(size_t(n));
    }
    if (::fdatasync(fd_) != 0) {
        wholeDue_ = true;
        return reason();
    }
    lines_ += changes.size();
    return std::nullopt;
}

} // namespace welmo::relay
