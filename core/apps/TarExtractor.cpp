/*
 * Unpacks a tar archive in the ustar, GNU or pax form into a folder and refuses anything that
 * could reach outside it. extractTar reads 512-byte headers one after another. Pax "x" records and
 * GNU "L"/"K" long names are held and applied only to the next real member, then cleared. Each
 * member's name is split into components, and its folders are opened step by step from one root
 * descriptor with O_NOFOLLOW, so files, folders and symbolic links are all made relative to that
 * root. Other member types are refused. Symbolic links are checked by their text when made, then
 * again as chains once the whole tree exists.
 */
#include "core/apps/TarExtractor.hpp"

#include "platform/OwnedFd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace welmo {

namespace {

// Headers and member data both come in 512-byte units, and data is padded up to a whole block so
// the next header starts on a boundary.
constexpr size_t blockSize = 512;
// Pax records and GNU long names are read into memory; real ones are a few hundred bytes.
constexpr uint64_t maxMetaSize = uint64_t(1) << 20;
// As many links as the kernel follows in one path.
constexpr int maxLinkHops = 40;

using Block = std::array<char, blockSize>;

using Fd = platform::OwnedFd;

[[noreturn]] void refuse(const std::string& what) {
    throw TarError(what);
}

[[noreturn]] void refuseErrno(const std::string& what) {
    // errno is saved first, because strerror and building the message may change it; the saved
    // value travels in the TarError.
    int error = errno;
    throw TarError(what + ": " + std::strerror(error), error);
}

// Reads exactly `n` bytes; false at a clean end of file before the first byte.
bool readExact(int fd, char* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, out + done, n - done);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            refuseErrno("cannot read the archive");
        }
        // A clean end before any byte lets the caller tell the end of the file between blocks from
        // a block cut in half, which is refused.
        if (r == 0) {
            if (done == 0) {
                return false;
            }
            refuse("the archive is cut off");
        }
        done += size_t(r);
    }
    return true;
}

uint64_t padded(uint64_t size) {
    // Rounds up to whole blocks: 1000 gives 1024, 512 stays 512, and 0 gives 0, so an empty member
    // reads nothing.
    return (size + blockSize - 1) / blockSize * blockSize;
}

// Passes `size` bytes of member data (and the padding after them) to `sink` in large pieces.
template <class Sink> void readData(int fd, uint64_t size, Sink sink) {
    std::vector<char> buffer(64 * 1024);
    // The whole padded length is read, but the sink sees only the first `size` bytes. For size
    // 70000 (padded 70144), the first read of 65536 goes to the sink whole; the second read of
    // 4608 passes only 4464.
    for (uint64_t left = padded(size); left > 0;) {
        size_t n = size_t(std::min<uint64_t>(left, buffer.size()));
        if (!readExact(fd, buffer.data(), n)) {
            refuse("the archive is cut off");
        }
        uint64_t consumed = padded(size) - left;
        if (consumed < size) {
            sink(buffer.data(), size_t(std::min<uint64_t>(n, size - consumed)));
        }
        left -= n;
    }
}

void skipData(int fd, uint64_t size) {
    readData(fd, size, [](const char*, size_t) {});
}

std::string readMeta(int fd, uint64_t size) {
    // The limit is checked before reading, so an oversized size field cannot make the text grow.
    if (size > maxMetaSize) {
        refuse("an extended header is too large");
    }
    std::string text;
    readData(fd, size, [&](const char* p, size_t n) { text.append(p, n); });
    return text;
}

std::string field(const Block& b, size_t offset, size_t length) {
    std::string_view f(b.data() + offset, length);
    // The value ends at the first NUL; a field that fills every byte with no NUL is taken whole.
    return std::string(f.substr(0, f.find('\0')));
}

// An octal field, or a base-256 one (high bit of the first byte set) for large sizes.
uint64_t number(const Block& b, size_t offset, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + offset);
    // Only a first byte of exactly 0x80 is accepted, so negative values and values with bits in
    // that first byte are refused.
    if (p[0] & 0x80) {
        if (p[0] != 0x80) {
            refuse("a header holds a negative or oversized number");
        }
        uint64_t v = 0;
        for (size_t i = 1; i < length; ++i) {
            // Checked before each shift, which keeps the result below 2^63.
            if (v >> 55) {
                refuse("a header holds an oversized number");
            }
            v = v << 8 | p[i];
        }
        return v;
    }
    size_t i = 0;
    // Leading spaces and NULs are skipped; digits follow, then only spaces or NULs may trail. For
    // example, "0000644 " gives 420.
    while (i < length && (p[i] == ' ' || p[i] == '\0')) {
        ++i;
    }
    uint64_t v = 0;
    for (; i < length && p[i] >= '0' && p[i] <= '7'; ++i) {
        // Once v reaches 2^60, another digit could push it past 2^63, so it is refused.
        if (v >> 60) {
            refuse("a header holds an oversized number");
        }
        v = v * 8 + (p[i] - '0');
    }
    for (; i < length; ++i) {
        if (p[i] != ' ' && p[i] != '\0') {
            refuse("a header holds a malformed number");
        }
    }
    return v;
}

bool checksumMatches(const Block& b) {
    // The eight checksum bytes count as spaces, as the writer counted them when it computed the
    // sum.
    uint64_t stored = number(b, 148, 8);
    uint64_t unsignedSum = 0;
    int64_t signedSum = 0;
    for (size_t i = 0; i < blockSize; ++i) {
        bool inField = i >= 148 && i < 156;
        unsignedSum += inField ? ' ' : static_cast<unsigned char>(b[i]);
        signedSum += inField ? ' ' : static_cast<signed char>(b[i]);
    }
    // Some old writers summed signed bytes; both forms are accepted, as other readers do.
    return stored == unsignedSum || int64_t(stored) == signedSum;
}

// The values of a pax extended header that matter here.
struct Pax {
    std::optional<std::string> path;
    std::optional<std::string> linkPath;
    std::optional<uint64_t> size;
};

void readPax(const std::string& text, Pax& pax) {
    // Each record is "<length> <key>=<value>\n", and the length counts the whole record, its own
    // digits included. "16 path=a/b.txt\n" is 16 bytes and yields the key "path" with the value
    // "a/b.txt".
    for (size_t at = 0; at < text.size();) {
        size_t space = text.find(' ', at);
        if (space == std::string::npos || space == at) {
            refuse("a pax header is malformed");
        }
        uint64_t length = 0;
        for (size_t i = at; i < space; ++i) {
            // Stops the digits from growing without bound: any length above the text's size is
            // refused anyway.
            if (text[i] < '0' || text[i] > '9' || length > text.size()) {
                refuse("a pax header is malformed");
            }
            length = length * 10 + uint64_t(text[i] - '0');
        }
        // The length must reach past its own digits and the space, stay inside the text, and end
        // on the newline.
        if (length <= space - at + 1 || at + length > text.size() || text[at + length - 1] != '\n') {
            refuse("a pax header is malformed");
        }
        std::string_view record(text.data() + space + 1, at + length - 1 - (space + 1));
        size_t equals = record.find('=');
        if (equals == std::string_view::npos) {
            refuse("a pax header is malformed");
        }
        std::string_view key = record.substr(0, equals);
        std::string value(record.substr(equals + 1));
        if (key == "path") {
            pax.path = value;
        } else if (key == "linkpath") {
            pax.linkPath = value;
        } else if (key == "size") {
            // At most 18 digits, so stoull cannot overflow. Keys other than path, linkpath and
            // size are ignored.
            if (value.empty() || value.size() > 18 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                refuse("a pax header holds a malformed size");
            }
            pax.size = std::stoull(value);
        }
        at += length;
    }
}

// The name's components below the folder: absolute names, "..", and empty names are refused.
std::vector<std::string> components(const std::string& name) {
    // Empty and "." parts are dropped, so "./a//b/" gives {"a", "b"}, and "." alone gives no
    // parts.
    if (name.empty() || name[0] == '/') {
        refuse("absolute or empty member name: " + name);
    }
    std::vector<std::string> out;
    for (size_t at = 0; at <= name.size();) {
        size_t slash = std::min(name.find('/', at), name.size());
        std::string part = name.substr(at, slash - at);
        if (part == "..") {
            refuse("member name leaves the folder: " + name);
        }
        if (!part.empty() && part != ".") {
            out.push_back(std::move(part));
        }
        at = slash + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += (i ? "/" : "") + parts[i];
    }
    return out;
}

// The folder holding the member, made where missing; a link or a file on the way is refused, so
// nothing is ever written through a link.
Fd openParent(int root, const std::vector<std::string>& parts) {
    // A duplicate of the root, so replacing `at` further down closes only the folders opened here
    // and never the root itself.
    Fd at(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        int next = ::openat(at.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A missing folder is made with 0755. EEXIST is tolerated, and the reopen with O_NOFOLLOW
        // then fails if the name is a link or a file.
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(at.get(), name, 0755) != 0 && errno != EEXIST) {
                refuseErrno("cannot make " + joined(parts, i + 1));
            }
            next = ::openat(at.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            refuse("member goes through a link or a file: " + joined(parts, parts.size()));
        }
        at = Fd(next);
    }
    return at;
}

// Makes room for a new file or link: an earlier member of the same name goes, a folder stays.
void clearPlace(int parent, const std::vector<std::string>& parts) {
    struct stat st {};
    // Nothing of that name exists, so there is nothing to clear.
    if (::fstatat(parent, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    // An earlier file or link of the same name is unlinked, so the later member wins; a folder is
    // never removed this way.
    if (S_ISDIR(st.st_mode) || ::unlinkat(parent, parts.back().c_str(), 0) != 0) {
        refuse("member replaces a folder: " + joined(parts, parts.size()));
    }
}

// Owner, group and others may read and run; only the owner writes, and set-id bits never survive.
mode_t safeMode(uint64_t mode, mode_t ownerNeeds) {
    // For example, 04777 gives 0755; `ownerNeeds` is then added on top.
    return mode_t(mode & 0755) | ownerNeeds;
}

void writeFile(int fd, int root, const std::vector<std::string>& parts, uint64_t size, uint64_t mode) {
    Fd parent = openParent(root, parts);
    clearPlace(parent.get(), parts);
    // O_EXCL with O_NOFOLLOW fails if anything has appeared in the cleared place. The file stays
    // 0600 while its data is written.
    Fd out(::openat(parent.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600));
    if (out.get() < 0) {
        refuseErrno("cannot create " + joined(parts, parts.size()));
    }
    readData(fd, size, [&](const char* p, size_t n) {
        for (size_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), p + done, n - done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            // A write of zero bytes is treated as a failure, so the loop cannot spin forever.
            if (w <= 0) {
                refuseErrno("cannot write " + joined(parts, parts.size()));
            }
            done += size_t(w);
        }
    });
    if (::fchmod(out.get(), safeMode(mode, S_IRUSR | S_IWUSR)) != 0) {
        refuseErrno("cannot set the mode of " + joined(parts, parts.size()));
    }
}

void makeFolder(int root, const std::vector<std::string>& parts, uint64_t mode) {
    Fd parent = openParent(root, parts);
    const char* name = parts.back().c_str();
    // Made with 0700 first. EEXIST means an earlier member or openParent already made it, and the
    // O_NOFOLLOW reopen refuses the name if it is a link or a file.
    if (::mkdirat(parent.get(), name, 0700) != 0 && errno != EEXIST) {
        refuseErrno("cannot make " + joined(parts, parts.size()));
    }
    Fd folder(::openat(parent.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        refuse("member replaces a link or a file with a folder: " + joined(parts, parts.size()));
    }
    // The owner keeps full rights so later members and a later removal always work.
    if (::fchmod(folder.get(), safeMode(mode, S_IRWXU)) != 0) {
        refuseErrno("cannot set the mode of " + joined(parts, parts.size()));
    }
}

// A link's text must be relative and, read from the link's own folder, stay inside.
void checkLinkText(const std::vector<std::string>& parts, const std::string& target) {
    if (target.empty() || target[0] == '/') {
        refuse("link leads out of the folder: " + joined(parts, parts.size()) + " -> " + target);
    }
    // Depth starts at the number of folders above the link. For "a/b/l", it starts at 2: the
    // target "../../x" never drops below 0, but "../../../x" reaches -1 and is refused.
    long depth = long(parts.size()) - 1;
    for (size_t at = 0; at <= target.size();) {
        size_t slash = std::min(target.find('/', at), target.size());
        std::string_view part(target.data() + at, slash - at);
        depth += part == ".." ? -1 : (part.empty() || part == ".") ? 0 : 1;
        if (depth < 0) {
            refuse("link leads out of the folder: " + joined(parts, parts.size()) + " -> " + target);
        }
        at = slash + 1;
    }
}

void makeLink(int root, const std::vector<std::string>& parts, const std::string& target) {
    checkLinkText(parts, target);
    Fd parent = openParent(root, parts);
    clearPlace(parent.get(), parts);
    if (::symlinkat(target.c_str(), parent.get(), parts.back().c_str()) != 0) {
        refuseErrno("cannot make the link " + joined(parts, parts.size()));
    }
}

std::optional<std::string> linkText(int root, const std::string& path) {
    // A target of 4096 bytes or more counts as unreadable, which makes staysInside answer false.
    std::string buffer(4096, '\0');
    ssize_t n = ::readlinkat(root, path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || size_t(n) >= buffer.size()) {
        return std::nullopt;
    }
    buffer.resize(size_t(n));
    return buffer;
}

// Resolves a path of the finished tree the way the kernel would, links included, and tells
// whether it stays inside. A chain of links may leave although each link's text alone does not.
bool staysInside(int root, const std::vector<std::string>& path) {
    // `at` holds the parts already resolved, and `rest` those still to come. A link is replaced by
    // its target's parts, which are resolved next from the link's folder. With "x/up -> .." and
    // "x/y -> up/..", each text stays inside on its own, but "x/y" resolves through x, then up
    // (the root), then "..", which leaves the root.
    std::vector<std::string> at;
    std::deque<std::string> rest(path.begin(), path.end());
    int hops = 0;
    while (!rest.empty()) {
        std::string part = std::move(rest.front());
        rest.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (at.empty()) {
                return false;
            }
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        struct stat st {};
        std::string here = joined(at, at.size());
        if (::fstatat(root, here.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            continue; // a missing part resolves no further link: the rest is read as written
        }
        auto target = linkText(root, here);
        // An unreadable, empty or absolute target, or more than 40 links followed, counts as
        // leaving.
        if (!target || target->empty() || (*target)[0] == '/' || ++hops > maxLinkHops) {
            return false;
        }
        // The link's own name goes, so its target is read from the folder that holds it.
        at.pop_back();
        std::vector<std::string> inserted;
        for (size_t from = 0; from <= target->size();) {
            size_t slash = std::min(target->find('/', from), target->size());
            inserted.push_back(target->substr(from, slash - from));
            from = slash + 1;
        }
        rest.insert(rest.begin(), inserted.begin(), inserted.end());
    }
    return true;
}

} // namespace

void extractTar(const std::string& archive, const std::string& folder, const TarLimits& limits) {
    Fd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        refuseErrno("cannot open the archive");
    }
    Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        refuseErrno("cannot open " + folder);
    }
    const int fd = in.get();
    // Links are checked again after the loop, because a link may lead through members that later
    // headers make or replace.
    std::vector<std::vector<std::string>> links;
    Pax pax;
    std::optional<std::string> longName;
    std::optional<std::string> longLink;
    uint64_t bytes = 0;
    uint64_t members = 0;
    Block b;
    for (;;) {
        // The archive must end with an all-zero block; a file that simply stops is refused.
        if (!readExact(fd, b.data(), blockSize)) {
            refuse("the archive ends without its end marker");
        }
        if (std::all_of(b.begin(), b.end(), [](char c) { return c == 0; })) {
            break;
        }
        std::string_view magic(b.data() + 257, 8);
        // Accepts the POSIX magic "ustar\0" and the GNU form "ustar  \0". Only the POSIX form has
        // a name prefix field.
        bool posix = magic.substr(0, 6) == std::string_view("ustar\0", 6);
        if (!posix && magic != std::string_view("ustar  \0", 8)) {
            refuse("not a ustar archive");
        }
        if (!checksumMatches(b)) {
            refuse("a header's checksum does not match");
        }
        char type = b[156];
        uint64_t size = number(b, 124, 12);
        // A pax record holds for the next member only. Global "g" records are skipped.
        if (type == 'x') {
            readPax(readMeta(fd, size), pax);
            continue;
        }
        if (type == 'g') {
            skipData(fd, size);
            continue;
        }
        if (type == 'L' || type == 'K') {
            std::string text = readMeta(fd, size);
            // The long name or link ends at its first NUL.
            text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
            (type == 'L' ? longName : longLink) = std::move(text);
            continue;
        }
        std::string name = field(b, 0, 100);
        if (std::string prefix = field(b, 345, 155); posix && !prefix.empty()) {
            name = prefix + "/" + name;
        }
        // A pax path comes first, then a GNU long name, then the header's own name joined to its
        // prefix. Link text and size follow the same order.
        name = pax.path.value_or(longName.value_or(name));
        std::string link = pax.linkPath.value_or(longLink.value_or(field(b, 157, 100)));
        size = pax.size.value_or(size);
        uint64_t mode = number(b, 100, 8);
        // Cleared here, so the held values never reach a second member.
        pax = Pax{};
        longName.reset();
        longLink.reset();

        // Counted before anything is made: a limit is never passed, even by one member.
        if (++members > limits.members) {
            refuse("the archive holds more than " + std::to_string(limits.members) + " members");
        }
        // Only regular files count toward the byte limit. The check `bytes < size` catches the sum
        // wrapping around past 2^64.
        if (type == '0' || type == '\0' || type == '7') {
            bytes += size;
            if (bytes > limits.bytes || bytes < size) {
                refuse("the archive unpacks to more than " + std::to_string(limits.bytes) + " bytes");
            }
        }
        auto parts = components(name);
        // A name such as "./" has no parts, and only a folder may name the root itself; its data
        // is skipped.
        if (parts.empty()) {
            if (type != '5') {
                refuse("member without a name");
            }
            skipData(fd, size);
            continue;
        }
        switch (type) {
        case '0':
        case '\0':
        case '7':
            writeFile(fd, root.get(), parts, size, mode);
            break;
        case '5':
            makeFolder(root.get(), parts, mode);
            // Folders and links carry no file to write, but any data they declare is still read
            // past, keeping the headers aligned.
            skipData(fd, size);
            break;
        case '2':
            makeLink(root.get(), parts, link);
            links.push_back(parts);
            skipData(fd, size);
            break;
        case '1':
            refuse("hard link: " + name);
        case '3':
        case '4':
            refuse("device file: " + name);
        case '6':
            refuse("FIFO: " + name);
        default:
            refuse("member of unknown type '" + std::string(1, type) + "': " + name);
        }
    }
    // The tree is now complete, so each link chain is resolved as the kernel would follow it; a
    // chain that leaves the folder fails the whole extraction.
    for (const auto& parts : links) {
        if (!staysInside(root.get(), parts)) {
            refuse("link leads out of the folder: " + joined(parts, parts.size()));
        }
    }
}

} // namespace welmo
