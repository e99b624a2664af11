#pragma once
// The bindings on disk, kept by the relay's saving thread from the changes its loop hands over. Each
// batch is appended to the journal and synced; once the journal has grown as large as the table, the
// whole file is written again (atomically, readable by its owner only) from this thread's own copy of
// the table, and the journal goes. The loop neither builds nor writes the file, so a bind costs it as
// much on a full table as on an empty one; a relay killed at any moment leaves the file whole and
// the journal short of the batch being written at most. A relay started again goes on appending to the
// journal it finds, a line cut short by a kill taken off first: its first new id costs a line too.

#include "tools/welmo-relay/Bindings.hpp"

#include <optional>
#include <string>

namespace welmo::relay {

class BindingsJournal {
  public:
    // Its own copy of the table as the loop read it from the file and its journal; nothing is kept
    // when the table has no file.
    explicit BindingsJournal(const Bindings& read);
    ~BindingsJournal();
    BindingsJournal(const BindingsJournal&) = delete;
    BindingsJournal& operator=(const BindingsJournal&) = delete;

    // Puts the changes on disk: appended, or, with `whole` (when anything is in the journal) and
    // whenever the journal has grown enough, by writing the file whole. The reason when it could not;
    // then the next save writes the file whole, so that nothing handed over is lost.
    std::optional<std::string> save(const Bindings::Changes& changes, bool whole = false);

  private:
    std::optional<std::string> writeWhole();
    std::optional<std::string> append(const Bindings::Changes& changes);

    Bindings table_;
    std::string journal_;
    int fd_ = -1;
    // Changes in the journal now.
    size_t lines_ = 0;
    // The file must be written whole before anything is appended: it does not exist yet, a journal
    // from before may end in a torn line, or a write failed.
    bool wholeDue_ = false;
};

} // namespace welmo::relay
